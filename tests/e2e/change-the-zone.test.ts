// Changing the zone and back with two same-titled sessions side by side: each
// comes back as it was, with its notes and its linked file; and a session
// dragged past midnight stays inside its day.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { beforeAll, describe, expect, it } from "vitest";
import { answerFileChooser, launchedApp, sqlite, type App } from "./harness/app";
import { blockHours, button, cellPoint, chooseZone, dragOver, editorHeading, litQuarters, pressAndMove, release, showCalendar, slots, waitUntil } from "./harness/grid";
import { sessionDbId } from "../../web/calendar/sessionId";
import type { Quarter } from "../../web/calendar/testkit";
import type { SessionSlot } from "../../web/calendar/types";

// Thursday (Wednesday when that is today): a day of the week shown, away from
// the now line and the red circle.
const DAY = new Date().getDay() === 4 ? 3 : 4;

describe("changing the zone there and back", () => {
  const ctx = launchedApp();
  let app: App;
  let db: string;
  let file: string;

  beforeAll(async () => {
    app = ctx.app;
    file = join(ctx.dirs.home, "agenda.txt");
    writeFileSync(file, "agenda\n");
    db = join(ctx.dirs.appConfig, "metadata.db");
    await showCalendar(app);
  });

  async function saveSession(cells: Quarter[], title: string, notes: string, pick?: string) {
    await dragOver(app, cells);
    await app.driver.findElement(By.css('input[placeholder="What did you work on?"]')).sendKeys(title);
    await app.driver.findElement(By.css('textarea[placeholder="Additional notes..."]')).sendKeys(notes);
    if (pick) {
      await button(app, "Add Files").click();
      await answerFileChooser("Open File", pick);
      await waitUntil("the backup badge", async () =>
        app.driver.executeScript<boolean>("return !!document.querySelector('aside [title^=\"Backed up: \"]')"),
      );
    }
    await button(app, "Save").click();
    await waitUntil("the editor to close", async () => (await editorHeading(app)) === null);
  }

  /** One slot per session, as a zone change leaves them. */
  const sessionsOf = (list: SessionSlot[]) => list.filter((s, i) => list.findIndex((o) => o.sessionId === s.sessionId) === i);

  it("two Standup sessions overlap side by side, ET → CT → ET brings both back exactly", async () => {
    await saveSession([[DAY, 8, 0, 0], [DAY, 8, 0, 1], [DAY, 8, 0, 2]], "Standup", "first");
    await saveSession([[DAY, 8, 1, 2], [DAY, 8, 1, 3], [DAY, 9, 1, 0], [DAY, 9, 1, 1]], "Standup", "second", file);
    const before = sessionsOf(await slots(app));
    expect(before.map((s) => [s.title, s.column, s.startHour, s.startMinute, s.endHour, s.endMinute, s.notes, s.files?.length ?? 0])).toEqual([
      ["Standup", 0, 8, 0, 8, 45, "first", 0],
      ["Standup", 1, 8, 30, 9, 30, "second", 1],
    ]);

    await chooseZone(app, "America/Chicago");
    await waitUntil("the sessions an hour earlier", async () => (await slots(app)).every((s) => s.startHour === 7));
    expect((await slots(app)).map((s) => [s.column, s.startHour, s.startMinute, s.endHour, s.endMinute, s.notes])).toEqual([
      [0, 7, 0, 7, 45, "first"],
      [1, 7, 30, 8, 30, "second"],
    ]);
    await app.screenshot("change-the-zone-in-ct");

    await chooseZone(app, "America/New_York");
    await waitUntil("the sessions back at 8", async () => (await slots(app)).every((s) => s.startHour === 8));
    expect(await slots(app)).toEqual(before);
    expect((await blockHours(app, DAY, "Standup")).sort()).toEqual([[8, 0], [8, 1], [9, 1]]);
    await app.screenshot("change-the-zone-back-in-et");

    // The linked file's row is still named by a slot.
    const rows = sqlite(db, "SELECT id, session_id, file_name FROM file_metadata");
    expect(rows).toEqual([{ id: before[1].files![0].metadataId, session_id: before[1].sessionId, file_name: "agenda.txt" }]);
  });

  it("a session dragged past midnight ends at 24:00 on its day, where the drag showed it", async () => {
    await saveSession([[DAY, 21, 1, 0], [DAY, 21, 1, 3], [DAY, 22, 1, 0], [DAY, 22, 1, 1]], "Late", "night");
    await pressAndMove(app, [[DAY, 21, 1, 0], [DAY, 22, 1, 0], [DAY, 23, 1, 0]]);
    expect(await litQuarters(app)).toEqual([[DAY, 22, 1, 2], [DAY, 22, 1, 3], [DAY, 23, 1, 0], [DAY, 23, 1, 1], [DAY, 23, 1, 2], [DAY, 23, 1, 3]]);
    await release(app);
    await waitUntil("the moved session", async () => (await slots(app)).some((s) => s.title === "Late" && s.startHour === 22));
    await cellPoint(app, [DAY, 23, 1, 3]);
    await app.screenshot("change-the-zone-dropped-before-midnight");

    const late = (await slots(app)).filter((s) => s.title === "Late");
    expect(late.map((s) => [s.day, s.hour, s.column, s.startHour, s.startMinute, s.endHour, s.endMinute])).toEqual([
      [DAY, 22, 1, 22, 30, 24, 0],
      [DAY, 23, 1, 22, 30, 24, 0],
    ]);
    expect(await blockHours(app, DAY, "Late")).toEqual([[22, 1], [23, 1]]);
    const [y, m, d] = late[0].date.split("-").map(Number);
    await waitUntil("the moved session's row", async () =>
      sqlite(db, "SELECT id, end_time FROM sessions").some((r) => r.id === sessionDbId(late[0]) && r.end_time === new Date(y, m - 1, d + 1).toISOString()),
    );
  });
});
