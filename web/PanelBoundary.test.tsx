import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import CalendarApp from "./CalendarApp";
import { drag, mondayMorning } from "./calendar/testkit";
import { panelFaultText } from "./PanelBoundary";

process.env.TZ = "America/New_York";

// Which panel throws while it renders.
const fault = vi.hoisted(() => ({ panel: "" }));
const failing = (panel: string) => {
  if (fault.panel === panel) throw new TypeError("Objects are not valid as a React child");
};
vi.mock("./timeline/TimelinePanel", async (importOriginal) => {
  const real = (await importOriginal<typeof import("./timeline/TimelinePanel")>()).default;
  return { default: (props: Parameters<typeof real>[0]) => (failing("timeline"), real(props)) };
});
vi.mock("./calendar/WeekGrid", async (importOriginal) => {
  const real = await importOriginal<typeof import("./calendar/WeekGrid")>();
  const Grid = real.WeekGrid;
  return { ...real, WeekGrid: (props: Parameters<typeof Grid>[0]) => (failing("grid"), <Grid {...props} />) };
});
vi.mock("./calendar/SessionEditor", async (importOriginal) => {
  const real = await importOriginal<typeof import("./calendar/SessionEditor")>();
  const Editor = real.SessionEditor;
  return { ...real, SessionEditor: (props: Parameters<typeof Editor>[0]) => (failing("editor"), <Editor {...props} />) };
});

mondayMorning();
vi.setConfig({ testTimeout: 60_000 });

async function saveNewSession(title: string) {
  drag([[1, 9, 0, 0], [1, 9, 0, 3]]);
  fireEvent.change(screen.getByPlaceholderText("What did you work on?"), { target: { value: title } });
  fireEvent.click(screen.getByRole("button", { name: "Save" }));
  await act(async () => {});
}

describe("a panel that fails to render", () => {
  it("the projects panel shows its message; the calendar and its editor stay usable", async () => {
    fault.panel = "timeline";
    render(<CalendarApp />);
    expect(screen.getByRole("alert").textContent).toBe(panelFaultText("The projects panel"));
    await saveNewSession("Focus");
    expect(document.querySelectorAll('[data-session="Focus"]')).toHaveLength(1);
  });

  it("the calendar shows its message; the projects panel stays usable", () => {
    fault.panel = "grid";
    render(<CalendarApp />);
    expect(screen.getByRole("alert").textContent).toBe(panelFaultText("The calendar"));
    fireEvent.click(screen.getByRole("button", { name: /Projects/ }));
    expect(screen.getByRole("button", { name: "+ New" })).toBeTruthy();
  });

  it("the session editor shows its message; the grid stays usable and the next draft may open", () => {
    fault.panel = "editor";
    render(<CalendarApp />);
    drag([[1, 9, 0, 0]]);
    expect(screen.getByRole("alert").textContent).toBe(panelFaultText("The session editor"));
    fault.panel = "";
    drag([[2, 11, 0, 0]]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("New Session");
  });
});
