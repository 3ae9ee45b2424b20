// Two sessions of one title on one day in the real window: "Gym" in the
// morning with a note and a linked file, then "Gym" in the evening, typed
// into a new draft and saved with a double click on "Save" whose second
// press lands on the grid as it widens into the closed panel's place.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { beforeAll, describe, expect, it } from "vitest";
import { sessionDbId } from "../../web/calendar/sessionId";
import type { SessionSlot } from "../../web/calendar/types";
import { answerFileChooser, launchedApp, sqlite, type App } from "./harness/app";
import { button, dragOver, editorHeading, linkedNames, showCalendar, slots, waitUntil } from "./harness/grid";

// Saturday, as in the road that found it (Friday when that is today, away from the now line).
const DAY = new Date().getDay() === 6 ? 5 : 6;

describe("two Gym sessions on one day", () => {
  const ctx = launchedApp();
  let app: App;
  let db: string;
  const title = () => app.driver.findElement(By.css('input[placeholder="What did you work on?"]'));
  const notes = () => app.driver.findElement(By.css('textarea[placeholder="Additional notes..."]'));
  const sessionsOf = (all: SessionSlot[]) =>
    [...new Set(all.map((s) => s.sessionId))].map((id) => {
      const own = all.filter((s) => s.sessionId === id);
      return { id, title: own[0].title, hours: own.map((s) => s.hour), notes: own[0].notes ?? null, files: own[0].files?.map((f) => f.name) ?? [] };
    });

  beforeAll(async () => {
    app = ctx.app;
    db = join(ctx.dirs.appConfig, "metadata.db");
    writeFileSync(join(ctx.dirs.home, "shoes.txt"), "running shoes\n");
    await showCalendar(app);
  });

  it("a new Gym in the evening, saved with a double click, keeps the morning Gym with its note and file, and opens nothing", async () => {
    await dragOver(app, [[DAY, 9, 0, 0], [DAY, 9, 0, 3]]);
    await title().sendKeys("Gym");
    await notes().sendKeys("bring shoes");
    await button(app, "Add Files").click();
    await answerFileChooser("Open File", join(ctx.dirs.home, "shoes.txt"));
    await waitUntil("shoes.txt linked", async () => (await linkedNames(app)).includes("shoes.txt"));
    await button(app, "Save").click();
    await waitUntil("the editor to close", async () => (await editorHeading(app)) === null);

    await dragOver(app, [[DAY, 18, 0, 0], [DAY, 18, 0, 3]]);
    await title().sendKeys("Gym");
    expect(await editorHeading(app)).toBe("New Session");
    expect(await app.driver.findElements(By.xpath('//button[normalize-space(.)="Delete"]'))).toEqual([]);
    // Every press of the double click, as the page gets it.
    await app.driver.executeScript(
      `window.__presses = [];
       document.addEventListener("mousedown", (e) => window.__presses.push([e.detail, !!e.target.closest("[data-quarter]")]), true);`,
    );
    await app.driver.actions({ async: true }).doubleClick(button(app, "Save")).perform();
    await waitUntil("the two presses", async () => (await app.driver.executeScript<unknown[]>("return window.__presses")).length === 2);
    expect(await app.driver.executeScript("return window.__presses")).toEqual([[1, false], [2, true]]);
    await app.screenshot("two-gym-sessions-after-double-click");
    expect(await editorHeading(app)).toBeNull();

    const stored = await slots(app);
    const [morning, evening] = sessionsOf(stored);
    expect([morning, evening].map(({ id, ...rest }) => rest)).toEqual([
      { title: "Gym", hours: [9], notes: "bring shoes", files: ["shoes.txt"] },
      { title: "Gym", hours: [18], notes: null, files: [] },
    ]);
    expect(morning.id).not.toBe(evening.id);
    const rows = sqlite(db, "SELECT session_id, file_name, backup_name FROM file_metadata");
    expect(rows.map((r) => [r.session_id, r.file_name])).toEqual([[morning.id, "shoes.txt"]]);
    expect(stored.find((s) => s.hour === 9)!.files![0].metadataId).toBeTruthy();
    const rowOf = (hour: number) => sessionDbId(stored.find((s) => s.hour === hour)!);
    await waitUntil("both mirror rows", async () => sqlite(db, "SELECT id FROM sessions").length === 2);
    expect(sqlite(db, "SELECT id, title, notes FROM sessions ORDER BY start_time")).toEqual([
      { id: rowOf(9), title: "Gym", notes: "bring shoes" },
      { id: rowOf(18), title: "Gym", notes: null },
    ]);

    // Each opens as itself; the morning one still lists its file.
    await dragOver(app, [[DAY, 9, 0, 1]]);
    expect([await editorHeading(app), await linkedNames(app)]).toEqual(["Edit Session", ["shoes.txt"]]);
    await app.screenshot("two-gym-sessions-morning-open");
    await button(app, "Cancel").click();
  });
});
