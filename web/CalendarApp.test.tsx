import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installRecordingBridge } from "./bridge/testing/recording";
import CalendarApp from "./CalendarApp";
import { drag, mondayMorning, quarter, storedSlots, written, type Quarter } from "./calendar/testkit";
import { STORAGE_FULL_TEXT, UNSAVED_TEXT } from "./calendar/unsavedNotice";

process.env.TZ = "America/New_York";

const morning = mondayMorning();

const editorHeading = () => screen.getByRole("heading", { level: 2 }).textContent;

async function newSession(title: string, cells: Quarter[]) {
  drag(cells);
  fireEvent.change(screen.getByPlaceholderText("What did you work on?"), { target: { value: title } });
  fireEvent.click(screen.getByRole("button", { name: "Save" }));
  await act(async () => {});
}

// A full week grid is a few thousand elements; jsdom takes its time over them.
vi.setConfig({ testTimeout: 60_000 });

describe("the calendar's frame and grid", () => {
  it("shows the month of the week's Sunday, the zone menu, today's circle and 24 hour rows", () => {
    render(<CalendarApp />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("March 2025");
    expect(screen.getByText("Projects")).toBeTruthy();
    const menu = screen.getByTitle("Select timezone") as HTMLSelectElement;
    expect([...menu.options].map((o) => o.textContent)).toEqual(["🌍 ET", "🌍 CT", "🌍 MT", "🌍 PT"]);
    expect(menu.value).toBe("America/New_York");
    expect(document.querySelector(".bg-red-500")?.textContent).toBe("31");
    const labels = [...document.querySelectorAll(".w-32.shrink-0.bg-white")].map((el) => el.textContent);
    expect(labels).toHaveLength(24);
    expect([labels[0], labels[1], labels[11], labels[12], labels[13], labels[23]]).toEqual(["12AM", "1AM", "11AM", "12PM", "1PM", "11PM"]);
    fireEvent.click(screen.getByRole("button", { name: "›" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("April 2025");
    expect(document.querySelector(".bg-red-500")).toBeNull();
  });

  it("Today shows the week that holds today in the zone the sessions are shown in, with its circle and now line", () => {
    // Sunday 30 March, 1:10 on the machine's clock is Saturday 29 March, 22:10 in PT.
    vi.setSystemTime(new Date(2025, 2, 30, 1, 10));
    localStorage.setItem("tessivar-timezone", "America/Los_Angeles");
    render(<CalendarApp />);
    const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
    // The Sunday the week starts on, today's circle, and the now line's day, hour and minute.
    const today = () => {
      const line = document.querySelector<HTMLElement>('[style*="z-index: 100"]');
      const q = line?.closest(".relative")!.querySelector<HTMLElement>("[data-quarter]")!.dataset;
      return [screen.getByText("Sun").nextElementSibling!.textContent, document.querySelector(".bg-red-500")?.textContent, q && `${q.day} ${q.hour} ${line!.style.top}`];
    };
    expect(today()).toEqual(["23", "29", "6 22 10px"]);
    click("›");
    expect(today()).toEqual(["30", undefined, undefined]);
    click("Today");
    expect(today()).toEqual(["23", "29", "6 22 10px"]);
    // In ET it is already Sunday: the week shown follows the zone.
    fireEvent.change(screen.getByTitle("Select timezone"), { target: { value: "America/New_York" } });
    expect(today()).toEqual(["30", "30", "0 1 10px"]);
    fireEvent.change(screen.getByTitle("Select timezone"), { target: { value: "America/Los_Angeles" } });
    expect(today()).toEqual(["23", "29", "6 22 10px"]);
    // Midnight in PT, while the machine's date stays the 30th.
    vi.setSystemTime(new Date(2025, 2, 30, 3, 10));
    click("›");
    expect(today()).toEqual(["6", undefined, undefined]);
    click("Today");
    expect(today()).toEqual(["30", "30", "0 0 10px"]);
  });

  it("a first start stores the empty state, the default labels and the zone", async () => {
    render(<CalendarApp />);
    await written();
    expect(localStorage.getItem("tessivar-sessions")).toBe(
      '{"slots":[],"allLabels":["Work","Personal","Meeting","Project"],"labelColors":[{"name":"Work","color":"#3B82F6"},{"name":"Personal","color":"#10B981"},{"name":"Meeting","color":"#F59E0B"},{"name":"Project","color":"#8B5CF6"}]}',
    );
    expect(localStorage.getItem("tessivar-migration-v2")).toBe("done");
    expect(localStorage.getItem("tessivar-timezone")).toBe("America/New_York");
    expect(morning.out.texts().some((t) => t.startsWith("💾"))).toBe(false);
  });
});

describe("the session editor", () => {
  it("opens on a selection; Save stays disabled on a blank title; a saved session is drawn", async () => {
    render(<CalendarApp />);
    drag([[1, 9, 0, 0], [1, 9, 0, 1], [1, 10, 0, 0], [1, 10, 0, 2]]);
    expect(editorHeading()).toBe("New Session");
    expect(screen.getByText("Mon, Mar 31, 2025")).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByPlaceholderText("What did you work on?"));
    const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    fireEvent.change(screen.getByPlaceholderText("What did you work on?"), { target: { value: "   " } });
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("What did you work on?"), { target: { value: " Focus " } });
    expect(save.disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Work" }));
    fireEvent.click(save);
    await act(async () => {});

    expect(screen.queryByRole("heading", { level: 2 })).toBeNull();
    expect((await storedSlots()).map((s) => [s.hour, s.title, s.startHour, s.startMinute, s.endHour, s.endMinute, s.labels])).toEqual([
      [9, "Focus", 9, 0, 10, 45, ["Work"]],
      [10, "Focus", 9, 0, 10, 45, ["Work"]],
    ]);
    const blocks = document.querySelectorAll('[data-session="Focus"]');
    expect(blocks).toHaveLength(2);
    expect((blocks[0] as HTMLElement).style.background).toBe("rgba(59, 130, 246, 0.8)");
  });

  it("a new draft is a new session whatever its title: New Session, no Delete, and Save keeps the other", async () => {
    render(<CalendarApp />);
    await newSession("Focus", [[1, 9, 0, 0], [1, 9, 0, 3]]);
    const title = () => screen.getByPlaceholderText("What did you work on?");
    const focus = async () => (await storedSlots()).map((s) => [s.title, s.hour, s.sessionId]);
    drag([[1, 11, 0, 0]]);
    fireEvent.change(title(), { target: { value: "Focus" } });
    expect(editorHeading()).toBe("New Session");
    expect(screen.queryByRole("button", { name: "Delete" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(async () => {});
    const [morning, late] = await focus();
    expect([morning.slice(0, 2), late.slice(0, 2)]).toEqual([["Focus", 9], ["Focus", 11]]);
    expect(morning[2]).not.toBe(late[2]);
    // A session opened is edited whatever is typed; Delete reaches it alone.
    drag([[1, 11, 0, 0]]);
    fireEvent.change(title(), { target: { value: "Other" } });
    expect(editorHeading()).toBe("Edit Session");
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await act(async () => {});
    expect(await focus()).toEqual([morning]);
  });

  it("a click on a session opens it; new labels are added, selected and coloured", async () => {
    render(<CalendarApp />);
    await newSession("Focus", [[1, 9, 0, 0], [1, 9, 0, 3]]);
    drag([[1, 9, 0, 2]]);
    expect(editorHeading()).toBe("Edit Session");
    expect((screen.getByPlaceholderText("What did you work on?") as HTMLInputElement).value).toBe("Focus");

    const newLabel = screen.getByPlaceholderText("New label") as HTMLInputElement;
    fireEvent.change(newLabel, { target: { value: " Deep " } });
    fireEvent.keyDown(newLabel, { key: "Enter" });
    expect(newLabel.value).toBe("");
    const chip = screen.getByRole("button", { name: "Deep" });
    expect(chip.style.background).toBe("rgb(99, 102, 241)");
    expect(chip.style.color).toBe("rgb(255, 255, 255)");
    fireEvent.change(newLabel, { target: { value: "Deep" } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    expect(newLabel.value).toBe("Deep");

    fireEvent.click(screen.getByRole("button", { name: "Work" }));
    expect(screen.getByRole("button", { name: "Work" }).style.background).toBe("rgb(59, 130, 246)");
    fireEvent.click(screen.getByRole("button", { name: "Work" }));
    expect(screen.getByRole("button", { name: "Work" }).style.color).toBe("rgb(59, 130, 246)");

    const colours = screen.getAllByTitle("Change color") as HTMLInputElement[];
    fireEvent.change(colours[4], { target: { value: "#112233" } });
    await written();
    const saved = JSON.parse(localStorage.getItem("tessivar-sessions")!);
    expect(saved.allLabels).toEqual(["Work", "Personal", "Meeting", "Project", "Deep"]);
    expect(saved.labelColors.at(-1)).toEqual({ name: "Deep", color: "#112233" });
  });

  it("an end not after the start shows the alert and keeps the panel open", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    render(<CalendarApp />);
    drag([[2, 11, 0, 0]]);
    fireEvent.change(screen.getByPlaceholderText("What did you work on?"), { target: { value: "Late" } });
    fireEvent.change(screen.getByLabelText("End hour"), { target: { value: "11" } });
    fireEvent.change(screen.getByLabelText("End minute"), { target: { value: "0" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(alert).toHaveBeenCalledWith("End time must be after start time");
    expect(editorHeading()).toBe("New Session");
    expect(await storedSlots()).toEqual([]);
  });

  it("a save that would make a session longer than a day shows the alert, keeps the panel open and changes nothing", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    vi.useRealTimers();
    vi.useFakeTimers({ now: new Date(2025, 2, 31, 8, 20), toFake: ["Date", "setTimeout"] });
    localStorage.setItem("tessivar-timezone", "America/Los_Angeles");
    render(<CalendarApp />);
    await newSession("Night", [[1, 20, 0, 0], [1, 22, 0, 3]]);
    // In ET it is Monday 23:00-24:00 and Tuesday 0:00-2:00.
    fireEvent.change(screen.getByTitle("Select timezone"), { target: { value: "America/New_York" } });
    await act(async () => vi.advanceTimersByTime(100));
    await act(async () => vi.advanceTimersByTime(100));
    vi.useRealTimers();
    const split = await storedSlots();
    expect([...new Set(split.map((s) => `${s.day} ${s.startHour}-${s.endHour}`))]).toEqual(["1 23-24", "2 0-2"]);
    drag([[2, 1, 0, 0]]);
    fireEvent.change(screen.getByLabelText("End hour"), { target: { value: "24" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(alert).toHaveBeenCalledWith("A session can last at most 24 hours, with its part on the day before or after");
    expect(editorHeading()).toBe("Edit Session");
    expect(await storedSlots()).toEqual(split);
    // Ending at 23:00 it lasts 24 hours, and is saved.
    fireEvent.change(screen.getByLabelText("End hour"), { target: { value: "23" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(async () => {});
    expect([...new Set((await storedSlots()).map((s) => `${s.day} ${s.startHour}-${s.endHour}`))]).toEqual(["1 23-24", "2 0-23"]);
  });

  it("times are kept inside the day as they are typed", async () => {
    render(<CalendarApp />);
    drag([[1, 16, 0, 0], [1, 16, 0, 2]]);
    fireEvent.change(screen.getByPlaceholderText("What did you work on?"), { target: { value: "Late" } });
    fireEvent.change(screen.getByLabelText("End minute"), { target: { value: "75" } });
    fireEvent.change(screen.getByLabelText("End hour"), { target: { value: "30" } });
    fireEvent.change(screen.getByLabelText("Start minute"), { target: { value: "-15" } });
    const shown = ["Start hour", "Start minute", "End hour", "End minute"].map((name) => (screen.getByLabelText(name) as HTMLInputElement).value);
    expect(shown).toEqual(["16", "0", "24", "0"]);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(async () => {});
    expect((await storedSlots()).map((s) => s.hour)).toEqual([16, 17, 18, 19, 20, 21, 22, 23]);
    expect((await storedSlots())[0]).toMatchObject({ startHour: 16, startMinute: 0, endHour: 24, endMinute: 0 });
  });
});

describe("linking files", () => {
  it.each(["Add Folder", "Add Files"])("a double click on %s opens one chooser, and both buttons wait for it", async (name) => {
    const answers: Array<(picked: null) => void> = [];
    const bridge = installRecordingBridge((cmd) => (cmd === "plugin:dialog|open" ? new Promise((done) => answers.push(done)) : null));
    const choosers = () => bridge.calls.filter((c) => c.cmd === "plugin:dialog|open");
    const buttons = () => ["Add Files", "Add Folder"].map((b) => (screen.getByRole("button", { name: b }) as HTMLButtonElement).disabled);
    try {
      render(<CalendarApp />);
      drag([[3, 10, 0, 0]]);
      const button = screen.getByRole("button", { name });
      fireEvent.click(button);
      fireEvent.click(button);
      await act(async () => {});
      expect(choosers()).toHaveLength(1);
      expect(buttons()).toEqual([true, true]);
      await act(async () => answers.shift()!(null));
      expect(buttons()).toEqual([false, false]);
      fireEvent.click(button);
      await act(async () => {});
      expect(choosers()).toHaveLength(2);
      await act(async () => answers.shift()!(null));
    } finally {
      bridge.uninstall();
    }
  });
});

describe("the pointer on sessions", () => {
  it("drags a session to another day's right column, keeping its id", async () => {
    render(<CalendarApp />);
    await newSession("Focus", [[1, 9, 0, 0], [1, 10, 0, 1]]);
    const id = (await storedSlots())[0].sessionId;
    drag([[1, 9, 0, 1], [1, 9, 1, 1], [2, 9, 1, 2], [3, 11, 1, 1]]);
    expect(screen.queryByRole("heading", { level: 2 })).toBeNull();
    expect((await storedSlots()).map((s) => [s.date, s.day, s.hour, s.column, s.startHour, s.startMinute, s.endHour, s.endMinute, s.sessionId])).toEqual([
      ["2025-04-02", 3, 11, 1, 11, 0, 12, 30, id],
      ["2025-04-02", 3, 12, 1, 11, 0, 12, 30, id],
    ]);
  });

  it("a grab released outside the cells is dropped: moving over cells lights nothing, a later click moves nothing", async () => {
    render(<CalendarApp />);
    await newSession("Focus", [[1, 9, 0, 0], [1, 9, 0, 3]]);
    fireEvent.mouseDown(quarter(1, 9, 0, 1));
    fireEvent.mouseUp(document.body);
    fireEvent.mouseOver(quarter(1, 11, 1, 0));
    expect(document.querySelector('[class*="bg-[#DBEAFE]"]')).toBeNull();
    drag([[4, 15, 0, 0]]);
    expect(editorHeading()).toBe("New Session");
    expect((await storedSlots()).map((s) => [s.day, s.hour])).toEqual([[1, 9]]);
  });

  it("a press beside every session disarms a grab whose release never arrived (outside the window)", async () => {
    render(<CalendarApp />);
    await newSession("Focus", [[1, 9, 0, 0], [1, 9, 0, 3]]);
    fireEvent.mouseDown(quarter(1, 9, 0, 1));
    drag([[4, 15, 0, 0], [4, 15, 0, 1]]);
    expect(editorHeading()).toBe("New Session");
    expect((await storedSlots()).map((s) => [s.day, s.hour])).toEqual([[1, 9]]);
  });

  it("the second press of a double click on Save, landing on the grid, starts no selection; one begun on the grid does", async () => {
    render(<CalendarApp />);
    const press = (el: HTMLElement, detail: number, at = { screenX: 1200, screenY: 700 }) => {
      fireEvent.mouseDown(el, { detail, ...at });
      fireEvent.mouseUp(el, { detail, ...at });
      fireEvent.click(el, { detail, ...at });
    };
    const saveAs = (title: string) => {
      fireEvent.change(screen.getByPlaceholderText("What did you work on?"), { target: { value: title } });
      press(screen.getByRole("button", { name: "Save" }), 1);
    };
    drag([[6, 20, 0, 0]]);
    saveAs("Gym");
    await act(async () => {});
    press(quarter(6, 20, 1, 0), 2);
    fireEvent.dblClick(quarter(6, 20, 1, 0));
    expect(screen.queryByRole("heading", { level: 2 })).toBeNull();
    expect((await storedSlots()).map((s) => [s.title, s.day, s.hour])).toEqual([["Gym", 6, 20]]);

    // Counted as a second press but away from the first, it starts one of its own.
    drag([[5, 20, 0, 0]]);
    saveAs("Run");
    await act(async () => {});
    press(quarter(4, 9, 0, 0), 2, { screenX: 400, screenY: 300 });
    expect(editorHeading()).toBe("New Session");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));

    // Begun on the grid, the second press selects as any press does: here down to 9:45.
    press(quarter(5, 9, 0, 0), 1);
    fireEvent.mouseDown(quarter(5, 9, 0, 0), { detail: 2, screenX: 1200, screenY: 700 });
    fireEvent.mouseOver(quarter(5, 9, 0, 3));
    fireEvent.mouseUp(quarter(5, 9, 0, 3), { detail: 2 });
    expect(editorHeading()).toBe("New Session");
    expect([(screen.getByLabelText("End hour") as HTMLInputElement).value, (screen.getByLabelText("End minute") as HTMLInputElement).value]).toEqual(["10", "0"]);
  });

  it("switching the zone to PT shows the session three hours earlier", async () => {
    vi.useRealTimers();
    vi.useFakeTimers({ now: new Date(2025, 2, 31, 8, 20), toFake: ["Date", "setTimeout"] });
    render(<CalendarApp />);
    await newSession("Focus", [[1, 9, 0, 0], [1, 10, 0, 1]]);
    fireEvent.change(screen.getByTitle("Select timezone"), { target: { value: "America/Los_Angeles" } });
    expect(localStorage.getItem("tessivar-timezone")).toBe("America/Los_Angeles");
    // The conversion settles; then the write, which waits for a frame or at most 100 ms.
    await act(async () => vi.advanceTimersByTime(100));
    await act(async () => vi.advanceTimersByTime(100));
    vi.useRealTimers();
    expect((await storedSlots()).map((s) => [s.hour, s.startHour, s.endHour, s.endMinute])).toEqual([[6, 6, 7, 30]]);
    const dayCell = (hour: number) => within(quarter(1, hour, 0, 0).parentElement!.parentElement!);
    expect(dayCell(6).getByText("Focus")).toBeTruthy();
    expect(dayCell(9).queryByText("Focus")).toBeNull();
  });
});

describe("the stored state", () => {
  it("text that cannot be read is kept under its own key before the first write replaces it", async () => {
    const damaged = '{"slots":[{"date":"2025-03-31","day":1,"hour":9,"title":"Focus"';
    localStorage.setItem("tessivar-migration-v2", "done");
    localStorage.setItem("tessivar-sessions", damaged);
    render(<CalendarApp />);
    expect(localStorage.getItem("tessivar-sessions-unreadable")).toBe(damaged);
    expect(await storedSlots()).toEqual([]);
    const lines = morning.out.texts();
    const at = (prefix: string) => lines.findIndex((t) => t.startsWith(prefix));
    expect(at('Unreadable stored sessions kept under "tessivar-sessions-unreadable"')).toBeGreaterThanOrEqual(0);
    expect(at("Error loading sessions:")).toBeGreaterThan(at("Unreadable stored sessions"));
    expect(at("Saved to localStorage:")).toBeGreaterThan(at("Error loading sessions:"));
  });

  it("stored slots holding entries that are not slots start the calendar with the others, the text kept aside first", async () => {
    const focus = { date: "2025-03-31", day: 1, hour: 9, title: "Focus", startHour: 9, startMinute: 0, endHour: 10, endMinute: 0, column: 0, sessionId: "id-1" };
    const damaged = JSON.stringify({ slots: [null, focus, 3], allLabels: ["Work"], labelColors: [] });
    localStorage.setItem("tessivar-migration-v2", "done");
    localStorage.setItem("tessivar-sessions", damaged);
    render(<CalendarApp />);
    expect(localStorage.getItem("tessivar-sessions-unreadable")).toBe('{"slots":[{"at":0,"entry":null},{"at":2,"entry":3}]}');
    expect(await storedSlots()).toEqual([focus]);
    expect(document.querySelectorAll('[data-session="Focus"]')).toHaveLength(1);
    await newSession("Later", [[1, 13, 0, 0], [1, 13, 0, 3]]);
    expect((await storedSlots()).map((s) => s.title)).toEqual(["Focus", "Later"]);
  });

  it("damaged text that cannot be kept aside is not written over this run, and the user is told once", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      if (key.startsWith("tessivar-sessions-unreadable")) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      setItem.call(this, key, value);
    });
    for (const damaged of ['{"slots":[{"date":"2025-03-31"', '{"slots":[null]}']) {
      localStorage.setItem("tessivar-migration-v2", "done");
      localStorage.setItem("tessivar-sessions", damaged);
      const { unmount } = render(<CalendarApp />);
      await newSession("Focus", [[1, 9, 0, 0], [1, 9, 0, 3]]);
      expect(document.querySelectorAll('[data-session="Focus"]')).toHaveLength(1);
      await written();
      expect(localStorage.getItem("tessivar-sessions")).toBe(damaged);
      unmount();
    }
    expect(alert.mock.calls).toEqual([[UNSAVED_TEXT], [UNSAVED_TEXT]]);
  });

  it("a change the storage refuses is told once and stays on screen; a refusal after a write that worked is told again", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    render(<CalendarApp />);
    const setItem = Storage.prototype.setItem;
    let refusing = false;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      if (refusing && key === "tessivar-sessions") throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      setItem.call(this, key, value);
    });
    const steps: Array<[title: string, hour: number, refuse: boolean, alerts: number]> = [
      ["One", 9, true, 1],
      ["Two", 11, true, 1],
      ["Three", 13, false, 1],
      ["Four", 15, true, 2],
    ];
    for (const [title, hour, refuse, alerts] of steps) {
      refusing = refuse;
      await newSession(title, [[1, hour, 0, 0], [1, hour, 0, 3]]);
      await written();
      expect(alert).toHaveBeenCalledTimes(alerts);
    }
    // A refusal for want of room names its cause.
    expect(alert).toHaveBeenCalledWith(STORAGE_FULL_TEXT);
    expect(["One", "Two", "Three", "Four"].map((t) => document.querySelectorAll(`[data-session="${t}"]`).length)).toEqual([1, 1, 1, 1]);
    expect((await storedSlots()).map((s) => s.title)).toEqual(["One", "Two", "Three"]);
    expect(morning.out.of("error").filter((t) => t.startsWith("Error saving sessions:"))).toHaveLength(3);
  });
});
