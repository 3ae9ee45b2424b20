// Changing the zone and back with two same-titled sessions side by side: each
// comes back as it was, with its notes and its linked file; a session dragged
// past midnight stays inside its day; a session open while a zone change
// splits it at midnight is saved and deleted whole; times typed in an open
// draft move with the zone; a save that would make a split session last
// longer than a day is refused; and a time typed into one part of a split
// session before a zone change is saved with the part it did not replace.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { beforeAll, describe, expect, it } from "vitest";
import { answerFileChooser, launchedApp, pressIn, sqlite, waitForNewWindow, windowsNamed, type App } from "./harness/app";
import { blockHours, button, cellPoint, chooseZone, dragOver, editorHeading, editorTimes, litQuarters, pressAndMove, release, sessionRows, showCalendar, slots, waitUntil } from "./harness/grid";
import { sessionDbId } from "../../web/calendar/sessionId";
import { addDays } from "../../web/calendar/time";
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

  const field = (label: string) => app.driver.findElement(By.css(`input[aria-label="${label}"]`));
  async function type(label: string, value: string) {
    await field(label).clear();
    await field(label).sendKeys(value);
  }
  const spans = (list: SessionSlot[], title: string) =>
    list.filter((s) => s.title === title).map((s) => [s.date, s.startHour, s.startMinute, s.endHour, s.endMinute, s.notes ?? null]);
  const rowsOf = (title: string) => sessionRows(db, title);
  const rowsFor = (list: SessionSlot[]) =>
    [...new Set(list.map(sessionDbId))].sort().map((id) => ({ id, notes: list.find((s) => sessionDbId(s) === id)!.notes ?? null }));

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

  it("Night split at midnight by PT → ET while open: Save gives both parts the new notes and keeps its length; Delete takes both and their rows", async () => {
    await chooseZone(app, "America/Los_Angeles");
    await waitUntil("the shift to PT", async () => (await slots(app)).every((s) => s.title !== "Standup" || s.startHour === 5));
    await saveSession([[DAY, 20, 0, 0], [DAY, 21, 0, 3]], "Night", "n1");
    const [night] = (await slots(app)).filter((s) => s.title === "Night");
    const next = addDays(night.date, 1).date;

    await dragOver(app, [[DAY, 20, 0, 1]]);
    await chooseZone(app, "America/New_York");
    // Saved in PT as one slot per hour (20 and 21); in ET one part on each date.
    await waitUntil("the split", async () => spans(await slots(app), "Night")[0]?.[1] === 23);
    expect(spans(await slots(app), "Night")).toEqual([[night.date, 23, 0, 24, 0, "n1"], [next, 0, 0, 1, 0, "n1"]]);
    expect([await editorHeading(app), await editorTimes(app)]).toEqual(["Edit Session", ["23", "0", "24", "0"]]);
    const notes = app.driver.findElement(By.css('textarea[placeholder="Additional notes..."]'));
    await notes.clear();
    await notes.sendKeys("n2");
    await button(app, "Save").click();
    await waitUntil("the editor to close", async () => (await editorHeading(app)) === null);
    const saved = (await slots(app)).filter((s) => s.title === "Night");
    expect(spans(saved, "Night")).toEqual([[night.date, 23, 0, 24, 0, "n2"], [next, 0, 0, 1, 0, "n2"]]);
    expect(new Set(saved.map((s) => s.sessionId))).toEqual(new Set([night.sessionId]));
    await waitUntil("both parts' rows", async () => JSON.stringify(rowsOf("Night")) === JSON.stringify(rowsFor(saved)));
    await app.screenshot("change-the-zone-night-split-saved");

    await chooseZone(app, "America/Los_Angeles");
    await waitUntil("the parts rejoined", async () => spans(await slots(app), "Night").length === 1);
    expect(spans(await slots(app), "Night")).toEqual([[night.date, 20, 0, 22, 0, "n2"]]);

    await chooseZone(app, "America/New_York");
    await waitUntil("the split again", async () => spans(await slots(app), "Night").length === 2);
    const split = (await slots(app)).filter((s) => s.title === "Night");
    await waitUntil("the split's rows", async () => JSON.stringify(rowsOf("Night")) === JSON.stringify(rowsFor(split)));
    // Opened on its second part, after midnight.
    await dragOver(app, [[(DAY + 1) % 7, 0, 0, 1]]);
    expect([await editorHeading(app), await editorTimes(app)]).toEqual(["Edit Session", ["0", "0", "1", "0"]]);
    await button(app, "Delete").click();
    await waitUntil("the editor to close", async () => (await editorHeading(app)) === null);
    expect(spans(await slots(app), "Night")).toEqual([]);
    await waitUntil("no row of Night", async () => rowsOf("Night").length === 0);
  });

  it("times typed into an open session move with ET → PT as the session does; a new draft moves with PT → ET", async () => {
    await saveSession([[DAY, 12, 0, 0], [DAY, 12, 0, 3]], "Typed", "t");
    await dragOver(app, [[DAY, 12, 0, 1]]);
    await type("End hour", "15");
    const title = app.driver.findElement(By.css('input[placeholder="What did you work on?"]'));
    await title.sendKeys(" again");
    await chooseZone(app, "America/Los_Angeles");
    await waitUntil("the shift to PT", async () => spans(await slots(app), "Typed")[0]?.[1] === 9);
    expect([await title.getAttribute("value"), await editorTimes(app)]).toEqual(["Typed again", ["9", "0", "12", "0"]]);
    await button(app, "Save").click();
    await waitUntil("the editor to close", async () => (await editorHeading(app)) === null);
    const [typed] = (await slots(app)).filter((s) => s.title === "Typed again");
    expect(spans(await slots(app), "Typed again")).toEqual([[typed.date, 9, 0, 12, 0, "t"], [typed.date, 9, 0, 12, 0, "t"], [typed.date, 9, 0, 12, 0, "t"]]);
    expect(spans(await slots(app), "Typed")).toEqual([]);

    // A new draft at 15:00 PT is 18:00 in ET, as a session there would be.
    await dragOver(app, [[DAY, 15, 0, 0], [DAY, 15, 0, 3]]);
    await chooseZone(app, "America/New_York");
    await waitUntil("the shift to ET", async () => spans(await slots(app), "Typed again")[0]?.[1] === 12);
    expect([await editorHeading(app), await editorTimes(app)]).toEqual(["New Session", ["18", "0", "19", "0"]]);
    await app.driver.findElement(By.css('input[placeholder="What did you work on?"]')).sendKeys("Fresh");
    await button(app, "Save").click();
    await waitUntil("the new session", async () => spans(await slots(app), "Fresh").length === 1);
    expect(spans(await slots(app), "Fresh")).toEqual([[typed.date, 18, 0, 19, 0, null]]);
  });

  it("Long split at midnight by PT → ET: its Tuesday part saved to 24:00 would last 25 hours, so the native alert refuses it and both parts stay drawn", async () => {
    await chooseZone(app, "America/Los_Angeles");
    await waitUntil("the shift to PT", async () => spans(await slots(app), "Fresh")[0]?.[1] === 15);
    await saveSession([[DAY, 20, 0, 0], [DAY, 22, 0, 3]], "Long", "l");
    const [long] = (await slots(app)).filter((s) => s.title === "Long");
    const next = addDays(long.date, 1).date;
    await chooseZone(app, "America/New_York");
    await waitUntil("the split", async () => spans(await slots(app), "Long").length === 2);
    const split = [[long.date, 23, 0, 24, 0, "l"], [next, 0, 0, 2, 0, "l"]];
    expect(spans(await slots(app), "Long")).toEqual(split);

    await app.driver.executeScript(
      `window.__alerts = [];
       const shown = window.alert;
       window.alert = (text) => { window.__alerts.push(String(text)); shown(text); };`,
    );
    const main = windowsNamed("Halvorn Calendar");
    await dragOver(app, [[(DAY + 1) % 7, 1, 0, 0]]);
    expect([await editorHeading(app), await editorTimes(app)]).toEqual(["Edit Session", ["0", "0", "2", "0"]]);
    await type("End hour", "24");
    await button(app, "Save").click();
    const box = await waitForNewWindow("Halvorn Calendar", main);
    expect(await app.driver.executeScript("return window.__alerts")).toEqual(["A session can last at most 24 hours, with its part on the day before or after"]);
    pressIn(box, "Return");
    await waitUntil("the alert to close", async () => !windowsNamed("Halvorn Calendar").includes(box));
    expect(await editorHeading(app)).toBe("Edit Session");
    await button(app, "Cancel").click();
    expect(spans(await slots(app), "Long")).toEqual(split);
    expect(await blockHours(app, DAY, "Long")).toEqual([[23, 0]]);
    expect(await blockHours(app, (DAY + 1) % 7, "Long")).toEqual([[0, 0], [1, 0]]);
    await app.driver.executeScript("document.querySelector('.flex-1.overflow-auto').scrollTop = 0");
    await app.screenshot("change-the-zone-long-refused");
  });
});

describe("a time typed into one part of a session split at midnight, then a zone change with the panel open", () => {
  const ctx = launchedApp();
  let app: App;
  let db: string;
  const NEXT = DAY + 1;
  const PT = "America/Los_Angeles";
  const ET = "America/New_York";

  beforeAll(async () => {
    app = ctx.app;
    db = join(ctx.dirs.appConfig, "metadata.db");
    await showCalendar(app);
  });

  const field = (label: string) => app.driver.findElement(By.css(`input[aria-label="${label}"]`));
  async function type(label: string, value: string) {
    await field(label).clear();
    await field(label).sendKeys(value);
  }
  /** Night's parts as stored, one per date: date, start, end. */
  const night = async () => {
    const parts = (await slots(app)).filter((s) => s.title === "Night").map((s) => `${s.date} ${s.startHour}:${s.startMinute}-${s.endHour}:${s.endMinute} ${s.notes}`);
    return [...new Set(parts)];
  };
  // A change made within the zone change's settling time is stored when it ends.
  async function stored(what: string, parts: string[]) {
    await waitUntil(what, async () => JSON.stringify(await night()) === JSON.stringify(parts));
  }
  async function choose(zone: string, count: number) {
    await chooseZone(app, zone);
    await waitUntil(`Night in ${count} parts`, async () => (await night()).length === count);
  }
  async function close(name: "Save" | "Cancel") {
    await button(app, name).click();
    await waitUntil("the editor to close", async () => (await editorHeading(app)) === null);
  }
  const drawn = (day: number) => blockHours(app, day, "Night");
  // The open draft follows the zone change once the moved sessions are drawn.
  async function shows(times: string[]) {
    await waitUntil(`the editor at ${times}`, async () => JSON.stringify(await editorTimes(app)) === JSON.stringify(times));
  }

  it("its Tuesday part to 2:30, then PT: 20:00-23:30; its Monday part from 22:00 then PT: undone by Cancel, 19:00-23:30 by Save; the whole cut to 21:00, then ET: two hours", async () => {
    await chooseZone(app, PT);
    await dragOver(app, [[DAY, 20, 0, 0], [DAY, 22, 0, 3]]);
    await app.driver.findElement(By.css('input[placeholder="What did you work on?"]')).sendKeys("Night");
    await app.driver.findElement(By.css('textarea[placeholder="Additional notes..."]')).sendKeys("n1");
    await close("Save");
    const [{ date }] = (await slots(app)).filter((s) => s.title === "Night");
    const next = addDays(date, 1).date;

    await choose(ET, 2);
    expect(await night()).toEqual([`${date} 23:0-24:0 n1`, `${next} 0:0-2:0 n1`]);
    await dragOver(app, [[NEXT, 1, 0, 0]]);
    expect(await editorTimes(app)).toEqual(["0", "0", "2", "0"]);
    await type("End minute", "30");
    await choose(PT, 1);
    await shows(["20", "0", "23", "30"]);
    await close("Save");
    await stored("Night 20:00-23:30", [`${date} 20:0-23:30 n1`]);
    expect(await drawn(DAY)).toEqual([[20, 0], [21, 0], [22, 0], [23, 0]]);

    await choose(ET, 2);
    expect(await night()).toEqual([`${date} 23:0-24:0 n1`, `${next} 0:0-2:30 n1`]);
    await dragOver(app, [[DAY, 23, 0, 1]]);
    await type("Start hour", "22");
    await choose(PT, 1);
    await shows(["19", "0", "23", "30"]);
    await close("Cancel");
    expect(await night()).toEqual([`${date} 20:0-23:30 n1`]);

    await choose(ET, 2);
    await dragOver(app, [[DAY, 23, 0, 1]]);
    await type("Start hour", "22");
    await choose(PT, 1);
    await close("Save");
    await stored("Night 19:00-23:30", [`${date} 19:0-23:30 n1`]);

    await dragOver(app, [[DAY, 20, 0, 1]]);
    await type("End hour", "21");
    await type("End minute", "0");
    await choose(ET, 2);
    await shows(["22", "0", "24", "0"]);
    await close("Save");
    await stored("Night 22:00-24:00 alone", [`${date} 22:0-24:0 n1`]);
    expect([await drawn(DAY), await drawn(NEXT)]).toEqual([[[22, 0], [23, 0]], []]);
    await app.screenshot("change-the-zone-typed-part-saved");

    // One row, for the session as it now is.
    const saved = (await slots(app)).filter((s) => s.title === "Night");
    await waitUntil("Night's one row", async () => JSON.stringify(sessionRows(db, "Night").map((r) => r.id)) === JSON.stringify([sessionDbId(saved[0])]));
  });
});
