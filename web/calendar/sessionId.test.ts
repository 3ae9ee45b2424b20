// @vitest-environment node
import { describe, expect, it } from "vitest";
import { sessionDbId } from "./sessionId";

const slot = (date: string, sh: number, sm: number, eh: number, em: number, title: string) => ({
  date, day: 1, hour: sh, title, startHour: sh, startMinute: sm, endHour: eh, endMinute: em,
});

describe("sessionDbId", () => {
  it.each([
    [slot("2025-03-10", 9, 0, 10, 30, "abc"), "15f3ebc9-20250310-90-1030"],
    [slot("2025-03-10", 0, 0, 1, 0, "abc"), /-20250310-00-10$/],
    [{ date: "2025-03-10", day: 1, hour: 9, title: "abc" }, /-20250310-90-100$/],
  ])("%j → %s", (s, id) => {
    if (typeof id === "string") expect(sessionDbId(s)).toBe(id);
    else expect(sessionDbId(s)).toMatch(id);
  });

  it("the hash is 8 hex digits of the absolute 32-bit value, for every slot of a session", () => {
    const a = sessionDbId({ ...slot("2025-03-10", 9, 0, 11, 0, "Focus"), hour: 9 });
    const b = sessionDbId({ ...slot("2025-03-10", 9, 0, 11, 0, "Focus"), hour: 10 });
    expect(a).toBe(b);
    expect(a).toMatch(/^[0-9a-f]{8}-20250310-90-110$/);
  });

  it("a slot without a date has no id", () => {
    expect(() => sessionDbId({ day: 1, hour: 9, title: "x" } as never)).toThrow();
  });
});
