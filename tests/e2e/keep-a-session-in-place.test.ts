// An open session in the real window, over stored state of the older form:
// a session of the oldest form opens and saves at the hour it is drawn over;
// a session dropped exactly onto another of its title is moved on alone;
// after a zone change "Save" writes only the session that was opened, whether
// its slots carry no id or share one with another title; and a session saved
// after a zone change took it into the week before, or with another week
// shown, stays on its own date.
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { DEFAULT_TIMEZONE, WEEKDAY_NAMES } from "../../web/calendar/constants";
import { sessionDbId } from "../../web/calendar/sessionId";
import { addDays, formatDate, localDate, weekDates } from "../../web/calendar/time";
import { zoneClock } from "../../web/calendar/timezones";
import type { SessionSlot } from "../../web/calendar/types";
import { freshDirs, launch, removeDirs, sqlite, type App, type Dirs } from "./harness/app";
import { blockHours, button, chooseZone, dragOver, editorHeading, editorTimes, sessionRows, showCalendar, slots, waitUntil } from "./harness/grid";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// The week the window opens on: today in the zone it starts in.
const week = weekDates(zoneClock(new Date(), DEFAULT_TIMEZONE).date, 0).map(formatDate);
const slot = (day: number, title: string, hour: number, column: number, extra: Partial<SessionSlot> = {}): SessionSlot => ({
  date: week[day], day, hour, title, startHour: hour, startMinute: 0, endHour: hour + 1, endMinute: 0, column, ...extra,
});
const seeded: SessionSlot[] = [
  slot(1, "Alpha", 9, 0, { notes: "alpha notes" }),
  slot(2, "Beta", 14, 0),
  slot(3, "Report", 9, 0, { notes: "report notes", sessionId: "4b7c0e52-1f0a-4c1e-9d55-2a9f1c3e7b10" }),
  slot(3, "Report v1", 9, 1, { sessionId: "4b7c0e52-1f0a-4c1e-9d55-2a9f1c3e7b10" }),
  slot(0, "Night shift", 1, 0, { sessionId: "0c9e8d21-6b3f-4a52-8e07-5d1b2c4a9f33" }),
  slot(2, "Weekly", 10, 1, { sessionId: "9a1d5f70-3c2e-4b8a-a6f4-7e0b1d2c3a44" }),
  // Two sessions of one title, time and column on two days, without ids.
  slot(1, "Standup", 11, 0, { notes: "monday notes" }),
  slot(2, "Standup", 11, 0, { notes: "tuesday notes" }),
  // The oldest form: only the hour it stands for.
  { date: week[2], day: 2, hour: 16, title: "Legacy", notes: "old notes" },
];

/** Each title's runs as "date start-end column", one entry per stored run. */
const runs = (all: SessionSlot[], title: string) => [
  ...new Set(all.filter((s) => s.title === title).map((s) => `${s.date} ${s.startHour}-${s.endHour} ${s.column}`)),
];
/** The editor's line under its heading for a date, as "Sat, Dec 12, 2026". */
const dateLine = (date: string) => {
  const shown = localDate(date);
  return `${WEEKDAY_NAMES[shown.getDay()]}, ${shown.toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" })}`;
};

describe("an open session keeps to its own session and date", () => {
  let dirs: Dirs;
  let app: App;
  let db: string;
  const rowIds = () => sqlite(db, "SELECT id FROM sessions").map((r) => String(r.id));
  const editorDate = () => app.driver.executeScript<string | null>("return document.querySelector('aside h2 + p')?.textContent ?? null");
  const startHour = () => app.driver.findElement(By.css('input[aria-label="Start hour"]')).getAttribute("value");
  const rowsOf = (title: string) => sessionRows(db, title);

  async function open(cell: [number, number, number, number], title: string) {
    await dragOver(app, [cell]);
    expect([await editorHeading(app), await app.driver.findElement(By.css("#session-title")).getAttribute("value")]).toEqual(["Edit Session", title]);
  }
  async function save() {
    await button(app, "Save").click();
    await waitUntil("the editor to close", async () => (await editorHeading(app)) === null);
  }
  const mirrored = (s: SessionSlot) => waitUntil(`the row of ${s.title}`, async () => rowIds().includes(sessionDbId(s)));

  beforeAll(async () => {
    dirs = freshDirs();
    db = join(dirs.appConfig, "metadata.db");
    app = await launch({ dirs });
    await showCalendar(app);
    // The state an earlier version left, read at the next start of the page,
    // once this page has written its own first state.
    await waitUntil("the first write", async () => (await app.driver.executeScript("return localStorage.getItem('tessivar-sessions')")) !== null);
    await app.driver.executeScript(
      `localStorage.setItem("tessivar-sessions", arguments[0]);
       localStorage.setItem("tessivar-migration-v2", "done");
       localStorage.setItem("tessivar-timezone", "America/New_York");`,
      JSON.stringify({ slots: seeded, allLabels: ["Work"], labelColors: [{ name: "Work", color: "#3B82F6" }] }),
    );
    await app.driver.navigate().refresh();
    await showCalendar(app);
    await waitUntil("the seeded sessions", async () => (await slots(app)).length === seeded.length);
  });
  afterAll(async () => {
    await app?.quit();
    removeDirs(dirs);
  });

  it("a session of the oldest form, only its hour, opens at the hour it is drawn over, and Save keeps it there", async () => {
    expect(await blockHours(app, 2, "Legacy")).toEqual([[16, 0]]);
    const legacy = (await slots(app)).find((s) => s.title === "Legacy")!;
    expect(legacy.sessionId).toMatch(UUID);
    await mirrored(legacy);
    await open([2, 16, 0, 2], "Legacy");
    expect(await editorTimes(app)).toEqual(["16", "0", "17", "0"]);
    await save();

    const saved = (await slots(app)).filter((s) => s.title === "Legacy");
    expect(saved.map((s) => [s.hour, s.startHour, s.startMinute, s.endHour, s.endMinute, s.notes, s.sessionId])).toEqual([[16, 16, 0, 17, 0, "old notes", legacy.sessionId]]);
    expect(await blockHours(app, 2, "Legacy")).toEqual([[16, 0]]);
    await mirrored(saved[0]);
    expect(sessionDbId(saved[0])).toBe(sessionDbId(legacy));
    expect(rowsOf("Legacy")).toEqual([{ id: sessionDbId(legacy), notes: "old notes" }]);
  });

  it("a Standup dropped exactly onto Monday's Standup lies on top; dragged on to Wednesday it takes its own notes, and Monday's stays", async () => {
    await dragOver(app, [[2, 11, 0, 1], [1, 11, 0, 1]]);
    await waitUntil("the drop", async () => (await slots(app)).filter((s) => s.title === "Standup" && s.day === 1).length === 2);
    const dropped = (await slots(app)).filter((s) => s.title === "Standup");
    expect(dropped.map((s) => [s.day, s.startHour, s.endHour, s.column, s.notes])).toEqual([
      [1, 11, 12, 0, "monday notes"],
      [1, 11, 12, 0, "tuesday notes"],
    ]);
    expect(new Set(dropped.map((s) => s.sessionId)).size).toBe(2);
    expect(await blockHours(app, 1, "Standup")).toEqual([[11, 0], [11, 0]]);
    await app.screenshot("keep-in-place-standup-dropped-on-standup");

    await dragOver(app, [[1, 11, 0, 2], [2, 11, 0, 2], [3, 11, 0, 2]]);
    await waitUntil("the move", async () => (await slots(app)).some((s) => s.title === "Standup" && s.day === 3));
    const moved = (await slots(app)).filter((s) => s.title === "Standup");
    expect(moved.map((s) => [s.day, s.startHour, s.endHour, s.notes, s.sessionId])).toEqual([
      [1, 11, 12, "monday notes", dropped[0].sessionId],
      [3, 11, 12, "tuesday notes", dropped[1].sessionId],
    ]);
    expect([await blockHours(app, 1, "Standup"), await blockHours(app, 3, "Standup")]).toEqual([[[11, 0]], [[11, 0]]]);
    const rows = moved.map((s) => ({ id: sessionDbId(s), notes: s.notes })).sort((a, b) => (a.id < b.id ? -1 : 1));
    await waitUntil("one row each", async () => JSON.stringify(rowsOf("Standup")) === JSON.stringify(rows));
    await app.screenshot("keep-in-place-standup-moved-on");
  });

  it("slots without ids: Beta open through ET → CT, Save keeps Alpha and writes Beta once, an hour earlier", async () => {
    await open([2, 14, 0, 0], "Beta");
    await chooseZone(app, "America/Chicago");
    await waitUntil("the shift", async () => runs(await slots(app), "Beta")[0] === `${week[2]} 13-14 0`);
    expect([await editorHeading(app), await startHour(), await editorDate()]).toEqual(["Edit Session", "13", dateLine(week[2])]);
    await app.screenshot("keep-in-place-beta-followed");
    await save();

    const saved = await slots(app);
    expect([runs(saved, "Alpha"), runs(saved, "Beta")]).toEqual([[`${week[1]} 8-9 0`], [`${week[2]} 13-14 0`]]);
    const alpha = saved.filter((s) => s.title === "Alpha");
    // The load gave it an id of its own.
    expect(alpha.map((s) => s.notes)).toEqual(["alpha notes"]);
    expect(alpha[0].sessionId).toMatch(UUID);
    const beta = saved.find((s) => s.title === "Beta")!;
    await mirrored(beta);
    const [row] = sqlite(db, `SELECT title, notes FROM sessions WHERE id = '${sessionDbId(alpha[0])}'`);
    expect(row).toEqual({ title: "Alpha", notes: "alpha notes" });
  });

  it("Report and Report v1 sharing an id: Report v1 open through CT → ET, Save leaves Report as it was", async () => {
    await open([3, 8, 1, 0], "Report v1");
    await chooseZone(app, "America/New_York");
    await waitUntil("the shift back", async () => runs(await slots(app), "Report")[0] === `${week[3]} 9-10 0`);
    await app.driver.findElement(By.css("textarea")).sendKeys("v1 notes");
    await save();

    const saved = await slots(app);
    expect([runs(saved, "Report"), runs(saved, "Report v1")]).toEqual([[`${week[3]} 9-10 0`], [`${week[3]} 9-10 1`]]);
    expect(saved.filter((s) => s.title.startsWith("Report")).map((s) => [s.title, s.notes])).toEqual([
      ["Report", "report notes"],
      ["Report v1", "v1 notes"],
    ]);
  });

  it("Night shift on Sunday 1:00 ET, open through ET → PT, is saved on Saturday of the week before and comes back to its Sunday", async () => {
    const saturday = addDays(week[0], -1).date;
    await open([0, 1, 0, 0], "Night shift");
    await chooseZone(app, "America/Los_Angeles");
    await waitUntil("the shift", async () => runs(await slots(app), "Night shift")[0] === `${saturday} 22-23 0`);
    expect([await editorHeading(app), await startHour(), await editorDate()]).toEqual(["Edit Session", "22", dateLine(saturday)]);
    await app.screenshot("keep-in-place-night-shift-week-before");
    await save();
    expect(runs(await slots(app), "Night shift")).toEqual([`${saturday} 22-23 0`]);

    await chooseZone(app, "America/New_York");
    await waitUntil("the shift back", async () => runs(await slots(app), "Night shift")[0] === `${week[0]} 1-2 0`);
    expect(runs(await slots(app), "Night shift")).toEqual([`${week[0]} 1-2 0`]);
    await mirrored((await slots(app)).find((s) => s.title === "Night shift")!);
    // No mirror row was ever written for it a week later.
    const weekLater = addDays(week[0], 7).date.replaceAll("-", "");
    expect(rowIds().filter((id) => id.includes(`-${weekLater}-`))).toEqual([]);
  });

  it("Weekly opened on this week's Tuesday, then › and Save: it stays on its Tuesday", async () => {
    await open([2, 10, 1, 0], "Weekly");
    await button(app, "›").click();
    await waitUntil("the next week", async () => (await blockHours(app, 2, "Weekly")).length === 0);
    expect([await editorHeading(app), await editorDate()]).toEqual(["Edit Session", dateLine(week[2])]);
    await app.driver.findElement(By.css("textarea")).sendKeys("kept");
    await save();

    const saved = await slots(app);
    expect(runs(saved, "Weekly")).toEqual([`${week[2]} 10-11 1`]);
    expect(saved.find((s) => s.title === "Weekly")!.notes).toBe("kept");
    await mirrored(saved.find((s) => s.title === "Weekly")!);
    const nextTuesday = addDays(week[2], 7).date.replaceAll("-", "");
    expect(rowIds().filter((id) => id.includes(`-${nextTuesday}-`))).toEqual([]);
    await app.screenshot("keep-in-place-weekly-next-week");
  });
});
