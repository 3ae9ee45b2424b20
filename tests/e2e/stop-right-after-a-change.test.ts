// A stop in the same instant as a change, before the frame the key-value
// write waits for: a SIGTERM as a logout sends it, a close through the window
// manager as Alt+F4 sends it. The program lets the page finish first, so at
// the next start "tessivar-sessions" holds the change and `metadata.db`'s
// `sessions` rows are those of the stored sessions, row for row. And a start
// made while that stop is under way opens a window with what was saved, with
// a session bus and without one.
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { sessionDbId } from "../../web/calendar/sessionId";
import type { SessionSlot } from "../../web/calendar/types";
import { display, freshDirs, launch, mainWindowOf, removeDirs, running, sqlite, windowsNamed, type App, type Dirs } from "./harness/app";
import { startWindowManager, type WindowManager } from "./harness/display";
import { bodyText, dragOver, editorHeading, saveNewSession, showCalendar, slots, waitUntil } from "./harness/grid";

// Tuesday (Wednesday when that is today): a day of the week shown, away from the now line.
const DAY = new Date().getDay() === 2 ? 3 : 2;

let wm: WindowManager;
beforeAll(async () => {
  wm = await startWindowManager(display());
});
afterAll(async () => {
  await wm?.stop();
});

const stops: Array<[string, (app: App) => void]> = [
  ["a SIGTERM", (app) => process.kill(app.pid(), "SIGTERM")],
  ["a close by the window manager", (app) => wm.close(mainWindowOf(app.pid()))],
];

describe.each(stops)("%s right after a change", (name, stop) => {
  let dirs: Dirs;
  let app: App;
  let db: string;
  const rows = () => sqlite(db, "SELECT id FROM sessions ORDER BY id").map((r) => String(r.id));
  const idsOf = (list: SessionSlot[]) => list.map(sessionDbId).sort();

  beforeEach(async () => {
    dirs = freshDirs();
    db = join(dirs.appConfig, "metadata.db");
    app = await launch({ dirs });
    await showCalendar(app);
  });
  afterEach(async () => {
    await app?.quit();
    removeDirs(dirs);
  });

  /** Stops the program at once, then starts it again: the stored slots, and the rows as the stop left them. */
  async function stopAndStartAgain(shot: string): Promise<{ stored: SessionSlot[]; rowsAtStop: string[] }> {
    const program = app.pid();
    stop(app);
    await waitUntil("the program to end", async () => !running(program), 30_000);
    const rowsAtStop = rows();
    await app.quit();
    app = await launch({ dirs });
    await showCalendar(app);
    await app.screenshot(shot);
    return { stored: await slots(app), rowsAtStop };
  }

  it(`"Save" and ${name} in the same instant: the new session is in both stores`, async () => {
    await dragOver(app, [[DAY, 9, 0, 0], [DAY, 9, 0, 3]]);
    expect(await editorHeading(app)).toBe("New Session");
    await app.driver.findElement(By.css('input[placeholder="What did you work on?"]')).sendKeys("Fresh");
    // The click's write waits for the next frame; the stop comes before it.
    await app.driver.executeScript(
      `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Save").click();`,
    );
    const { stored, rowsAtStop } = await stopAndStartAgain(`stop-after-save-${name.split(" ").at(-1)}`);
    expect(stored.map((s) => [s.title, s.day, s.startHour, s.endHour, s.endMinute])).toEqual([["Fresh", DAY, 9, 10, 0]]);
    expect(rowsAtStop).toEqual(idsOf(stored));
    expect(rows()).toEqual(idsOf(stored));
  });

  it(`a move and ${name} in the same instant: the moved session is in both stores, its old row gone`, async () => {
    await saveNewSession(app, [[DAY, 9, 0, 0], [DAY, 9, 0, 3]], "Standup");
    const [before] = await slots(app);
    await waitUntil("the session's row", async () => rows().join() === sessionDbId(before));
    // From 9:00 to 11:00 of the same day, in one script: no frame comes between.
    await app.driver.executeScript(
      `const q = (d, h) => document.querySelector('[data-day="' + d + '"][data-hour="' + h + '"][data-col="0"][data-quarter="0"]');
       const fire = (el, type) => el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window, buttons: type === "mouseup" ? 0 : 1 }));
       fire(q(arguments[0], 9), "mousedown"); fire(q(arguments[0], 11), "mouseover"); fire(q(arguments[0], 11), "mouseup");`,
      DAY,
    );
    const { stored, rowsAtStop } = await stopAndStartAgain(`stop-after-move-${name.split(" ").at(-1)}`);
    expect(stored.map((s) => [s.title, s.day, s.startHour, s.endHour])).toEqual([["Standup", DAY, 11, 12]]);
    expect(rowsAtStop).toEqual(idsOf(stored));
    expect(rows()).toEqual(idsOf(stored));
  });
});

const buses: Array<[string, boolean]> = [
  ["with a session bus", true],
  ["without a session bus", false],
];

describe.each(stops)("a start at once after %s", (name, stop) => {
  it.each(buses)("%s: opens a window with the saved session once the stopping program has ended", async (_, withBus) => {
    const dirs = freshDirs();
    let first: App | undefined;
    let second: App | undefined;
    try {
      first = await launch({ dirs, secrets: withBus });
      await showCalendar(first);
      await saveNewSession(first, [[DAY, 9, 0, 0], [DAY, 9, 0, 3]], "Kept");
      const program = first.pid();
      const stopping = first;
      second = await launch({
        dirs,
        secrets: stopping.secrets ?? false,
        // Started as the user sees the window go: the stopping program still
        // lives for a while (its storage is writing).
        beforeStart: async () => {
          stop(stopping);
          await waitUntil("the window to go", async () => windowsNamed("Halvorn Calendar").length === 0);
        },
      });
      await showCalendar(second);
      await waitUntil("the saved session", async () => (await bodyText(second!)).includes("Kept"));
      expect(running(program)).toBe(false);
      expect(windowsNamed("Halvorn Calendar")).toEqual([mainWindowOf(second.pid())]);
      await second.screenshot(`start-after-${name.split(" ").at(-1)}-${withBus ? "bus" : "no-bus"}`);
    } finally {
      await second?.quit();
      await first?.quit();
      removeDirs(dirs);
    }
  });
});
