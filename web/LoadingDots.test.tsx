import { act, cleanup, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import LoadingDots from "./LoadingDots";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

it("cycles one, two, three dots every 500 ms and stops its timer on unmount", () => {
  vi.useFakeTimers();
  const { container, unmount } = render(<LoadingDots />);
  const seen = [container.textContent];
  for (let i = 0; i < 4; i++) {
    act(() => vi.advanceTimersByTime(500));
    seen.push(container.textContent);
  }
  expect(seen).toEqual([".", "..", "...", ".", ".."]);
  expect(container.firstElementChild?.tagName).toBe("SPAN");

  unmount();
  expect(vi.getTimerCount()).toBe(0);
  // A new mount starts again at one dot.
  expect(render(<LoadingDots />).container.textContent).toBe(".");
});
