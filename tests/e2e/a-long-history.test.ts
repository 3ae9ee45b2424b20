// The calendar with years of history in the real window: a move is stored in
// key-value storage and in metadata.db without rewriting the history's rows,
// a change the full storage refuses names the full storage, keeping what was
// stored before, and a zone change cut short by a reload leaves every session
// at its instant in both stores.
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { By } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { history } from "../../web/calendar/fixtures";
import { sessionDbId } from "../../web/calendar/sessionId";
import { DEFAULT_TIMEZONE } from "../../web/calendar/constants";
import { formatDate, weekDates } from "../../web/calendar/time";
import { convertSlots, mergeSlots, zoneClock } from "../../web/calendar/timezones";
import type { SessionSlot } from "../../web/calendar/types";
import { STORAGE_FULL_TEXT } from "../../web/calendar/unsavedNotice";
import { freshDirs, launch, pressIn, removeDirs, sqlite, waitForNewWindow, windowsNamed, type App, type Dirs } from "./harness/app";
import { blockHours, button, dragOver, editorHeading, showCalendar, slots, storedText, waitUntil } from "./harness/grid";

const SESSIONS = 3_000;
const week = weekDates(zoneClock(new Date(), DEFAULT_TIMEZONE).date, 0).map(formatDate);
const standup: SessionSlot = {
  date: week[1], day: 1, hour: 9, title: "Standup", startHour: 9, startMinute: 0, endHour: 10, endMinute: 0, column: 0,
  sessionId: "5d0c2b8e-7a41-4f6b-9c3d-1e2f3a4b5c6d",
};
const past = history(SESSIONS);

describe("a calendar with a long history", () => {
  let dirs: Dirs;
  let app: App;
  let db: string;
  const rowCount = () => Number(sqlite(db, "SELECT COUNT(*) AS n FROM sessions")[0].n);
  const stored = () => storedText(app);

  beforeAll(async () => {
    dirs = freshDirs();
    db = join(dirs.appConfig, "metadata.db");
    app = await launch({ dirs });
    await showCalendar(app);
    await waitUntil("the first write", async () => (await stored()) !== null);
    await app.driver.executeScript(
      `localStorage.setItem("tessivar-sessions", arguments[0]);
       localStorage.setItem("tessivar-migration-v2", "done");
       localStorage.setItem("tessivar-timezone", "America/New_York");`,
      JSON.stringify({ slots: [...past, standup], allLabels: ["Work"], labelColors: [{ name: "Work", color: "#3B82F6" }] }),
    );
    // The write reaches the storage process on its own time.
    await sleep(500);
    await app.driver.navigate().refresh();
    await showCalendar(app);
    await waitUntil("the history's rows", async () => rowCount() === SESSIONS + 1, 60_000);
  }, 120_000);
  afterAll(async () => {
    await app?.quit();
    removeDirs(dirs);
  });

  it("a move is stored in key-value storage and metadata.db; the history's rows are left as they were", async () => {
    const before = sqlite(db, "SELECT id, updated_at FROM sessions WHERE title != 'Standup' ORDER BY id");
    await dragOver(app, [[1, 9, 0, 0], [1, 9, 0, 1], [2, 11, 0, 0]]);
    const moved = { ...standup, date: week[2], day: 2, hour: 11, startHour: 11, endHour: 12 };
    await waitUntil("the moved row", async () => sqlite(db, `SELECT id FROM sessions WHERE id = '${sessionDbId(moved)}'`).length === 1);
    const all = await slots(app);
    expect(all).toHaveLength(past.length + 1);
    expect(all.filter((s) => s.title === "Standup")).toEqual([moved]);
    expect(await blockHours(app, 2, "Standup")).toEqual([[11, 0]]);
    await waitUntil("the old row gone", async () => rowCount() === SESSIONS + 1);
    expect(sqlite(db, `SELECT id FROM sessions WHERE id = '${sessionDbId(standup)}'`)).toEqual([]);
    expect(sqlite(db, "SELECT id, updated_at FROM sessions WHERE title != 'Standup' ORDER BY id")).toEqual(before);
  });

  it("a move and a reload in the same instant: the page stores the move on its way out", async () => {
    // Wednesday 11:00 to Thursday 11:00, then the reload, in one script: no frame comes between.
    await app.driver.executeScript(
      `const q = (d, h) => document.querySelector('[data-day="' + d + '"][data-hour="' + h + '"][data-col="0"][data-quarter="0"]');
       const fire = (el, type) => el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window, buttons: type === "mouseup" ? 0 : 1 }));
       window.__beforeReload = true;
       fire(q(2, 11), "mousedown"); fire(q(4, 11), "mouseover"); fire(q(4, 11), "mouseup");
       location.reload();`,
    );
    // The driver does not wait for a reload the page starts itself: read nothing until the new page stands.
    await waitUntil("the reloaded page", async () =>
      app.driver.executeScript<boolean>("return !window.__beforeReload && document.readyState === 'complete'").catch(() => false),
    );
    await showCalendar(app);
    const moved = { ...standup, date: week[4], day: 4, hour: 11, startHour: 11, endHour: 12 };
    expect((await slots(app)).filter((s) => s.title === "Standup")).toEqual([moved]);
    expect(await blockHours(app, 4, "Standup")).toEqual([[11, 0]]);
    await waitUntil("the moved row", async () => sqlite(db, `SELECT id FROM sessions WHERE title = 'Standup'`).map((r) => r.id).join() === sessionDbId(moved));
  });

  it("a change the full storage refuses names the full storage, and the text stored before stays", async () => {
    // Fill the origin's quota to within a few hundred characters of the stored text.
    const room = await app.driver.executeScript<number>(
      `let low = 0, high = 6000000;
       while (high - low > 100) {
         const size = Math.floor((low + high) / 2);
         try { localStorage.setItem("e2e-filler", "x".repeat(size)); low = size; } catch { high = size; }
       }
       localStorage.setItem("e2e-filler", "x".repeat(low));
       window.__alerts = [];
       const shown = window.alert;
       window.alert = (text) => { window.__alerts.push(String(text)); shown(text); };
       return high - low;`,
    );
    expect(room).toBeLessThanOrEqual(100);
    const kept = await stored();
    const main = windowsNamed("Halvorn Calendar");
    await dragOver(app, [[4, 11, 0, 0]]);
    expect(await editorHeading(app)).toBe("Edit Session");
    await app.driver.findElement(By.css("textarea")).sendKeys("a longer note than the room the storage has left ".repeat(5));
    await button(app, "Save").click();
    await waitUntil("the notice", async () => (await app.driver.executeScript<string[]>("return window.__alerts")).length > 0);
    expect(await app.driver.executeScript("return window.__alerts")).toEqual([STORAGE_FULL_TEXT]);
    const box = await waitForNewWindow("Halvorn Calendar", main);
    await app.screenshot("long-history-storage-full");
    pressIn(box, "Return");
    expect(await stored()).toBe(kept);
    // With room again, the change on screen is stored by the next write.
    await app.driver.executeScript("localStorage.removeItem('e2e-filler')");
    await dragOver(app, [[4, 11, 0, 0], [4, 11, 0, 1], [3, 11, 0, 0]]);
    await waitUntil("the change stored", async () =>
      (await slots(app)).some((s) => s.title === "Standup" && s.day === 3 && s.notes?.startsWith("a longer note")),
    );
  });

  it("a zone change and a reload 20 ms later: the next start shows every session at the same instant, and the rows agree", async () => {
    const before = await slots(app);
    await app.driver.executeScript(
      `const zones = document.querySelector('select[title="Select timezone"]');
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(zones, "America/Los_Angeles");
       window.__beforeReload = true;
       zones.dispatchEvent(new Event("change", { bubbles: true }));
       setTimeout(() => location.reload(), 20);`,
    );
    await waitUntil("the reloaded page", async () =>
      app.driver.executeScript<boolean>("return !window.__beforeReload && document.readyState === 'complete'").catch(() => false),
    );
    await showCalendar(app);
    expect(await app.driver.executeScript("return localStorage.getItem('tessivar-timezone')")).toBe("America/Los_Angeles");
    const after = await slots(app);
    expect(after).toEqual(mergeSlots(convertSlots(before, "America/New_York", "America/Los_Angeles")));
    const moved = after.find((s) => s.title === "Standup")!;
    expect(await blockHours(app, moved.day, "Standup")).toEqual([[moved.startHour!, moved.startMinute!]]);
    await app.screenshot("long-history-zone-change-reload");
    const ids = [...new Set(after.map(sessionDbId))].sort();
    await waitUntil("the rows of the stored sessions, and no others", async () =>
      sqlite(db, "SELECT id FROM sessions ORDER BY id").map((r) => String(r.id)).join() === ids.join(), 60_000);
  });
});
