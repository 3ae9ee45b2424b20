// A working day with the calendar in the real window: selecting a span with
// the mouse, saving a session, linking a folder, moving the session, changing
// the zone, the end-before-start alert, a restart and deleting the session.
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { By } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { answerFolderChooser, freshDirs, launch, pressIn, removeDirs, sqlite, waitForNewWindow, windowsNamed, type App, type Dirs } from "./harness/app";
import { installRecordingHandler, type RecordingHandler } from "./harness/default-handler";
import { sessionDbId } from "../../web/calendar/sessionId";
import { blockHours, button, chooseZone, dragOver, editorHeading, litQuarters, moveOver, pressAndMove, release, showCalendar, slots, waitUntil } from "./harness/grid";

// The week on display is today's; a weekday that is never today keeps the
// now line and the red circle out of the way, and Monday to Wednesday are
// all in the week shown.
const today = new Date().getDay();
const DAY = today === 1 ? 2 : 1;
const OTHER_DAY = DAY + 1 === today ? DAY + 2 : DAY + 1;

describe("working a session in the week grid", () => {
  let dirs: Dirs;
  let app: App;
  let handler: RecordingHandler;
  let db: string;
  let project: string;

  const start = async () => {
    app = await launch({ dirs });
    await showCalendar(app);
  };

  beforeAll(async () => {
    dirs = freshDirs();
    handler = installRecordingHandler(dirs);
    project = join(dirs.home, "halvorn-project");
    mkdirSync(join(project, ".git", "refs"), { recursive: true });
    writeFileSync(join(project, ".git", "HEAD"), "ref: refs/heads/main\n");
    writeFileSync(join(project, "plan.md"), "# plan\n");
    db = join(dirs.appConfig, "metadata.db");
    await start();
  });
  afterAll(async () => {
    await app?.quit();
    removeDirs(dirs);
  });

  it("drags from 9:00 to 10:30, types Focus, picks Work and saves", async () => {
    await dragOver(app, [[DAY, 9, 0, 0], [DAY, 9, 0, 2], [DAY, 10, 0, 0], [DAY, 10, 0, 2]]);
    expect(await editorHeading(app)).toBe("New Session");
    await app.driver.findElement(By.css('input[placeholder="What did you work on?"]')).sendKeys("Focus");
    await button(app, "Work").click();
    await app.screenshot("calendar-new-session-editor");
    await button(app, "Save").click();

    await waitUntil("the sessions row", async () => sqlite(db, "SELECT id FROM sessions").length === 1);
    const saved = await slots(app);
    expect(saved.map((s) => [s.day, s.hour, s.title, s.labels, s.startHour, s.startMinute, s.endHour, s.endMinute, s.column])).toEqual([
      [DAY, 9, "Focus", ["Work"], 9, 0, 10, 45, 0],
      [DAY, 10, "Focus", ["Work"], 9, 0, 10, 45, 0],
    ]);
    expect(await blockHours(app, DAY, "Focus")).toEqual([[9, 0], [10, 0]]);
    const [row] = sqlite(db, "SELECT title, labels, column_index FROM sessions");
    expect(row).toEqual({ title: "Focus", labels: '["Work"]', column_index: 0 });
    await app.screenshot("calendar-week-with-session");
  });

  it("clicks the session, adds a folder holding .git and opens it and its backup in the default program", async () => {
    await dragOver(app, [[DAY, 9, 0, 1]]);
    expect(await editorHeading(app)).toBe("Edit Session");
    await button(app, "Add Folder").click();
    answerFolderChooser("Select Folder", project);
    await waitUntil("the backup badge", async () =>
      app.driver.executeScript<boolean>("return !!document.querySelector('aside [title^=\"Backed up: \"]')"),
    );
    const sessionId = (await slots(app))[0].sessionId;
    const rows = sqlite(db, `SELECT session_id, file_name, file_type, backup_name, is_full_backup FROM file_metadata`);
    expect(rows).toEqual([{ session_id: sessionId, file_name: "halvorn-project", file_type: "folder", backup_name: expect.stringMatching(/^halvorn-project_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}$/), is_full_backup: 1 }]);
    const backup = join(dirs.appData, "backups", String(rows[0].backup_name));
    expect(readdirSync(backup)).toEqual(["plan.md"]);
    expect(await app.driver.findElement(By.css('aside [title^="Backed up: "]')).getText()).toBe("✓");
    await app.screenshot("calendar-editor-linked-folder");

    await button(app, "📸 Backup").click();
    expect(await handler.waitForOpened(backup)).toBe(backup);
    await button(app, "Open").click();
    expect(await handler.waitForOpened(project)).toBe(project);

    await button(app, "Save").click();
    await waitUntil("the item in the slots", async () => (await slots(app))[0].files?.length === 1);
    expect((await slots(app))[0].files![0]).toMatchObject({ name: "halvorn-project", path: project, backupName: rows[0].backup_name, isFullBackup: true });
  });

  it("drags the session to another day's right column", async () => {
    const before = await slots(app);
    // The drag lights where the session would land: grabbed at 9:15, over 10:00 it starts at 9:45.
    await pressAndMove(app, [[DAY, 9, 0, 1], [DAY, 9, 1, 1], [DAY, 10, 1, 0]]);
    await app.screenshot("calendar-drag-in-progress");
    expect(await litQuarters(app)).toEqual([[DAY, 9, 1, 3], [DAY, 10, 1, 0], [DAY, 10, 1, 1], [DAY, 10, 1, 2], [DAY, 10, 1, 3], [DAY, 11, 1, 0], [DAY, 11, 1, 1]]);
    await moveOver(app, [[OTHER_DAY, 10, 1, 0], [OTHER_DAY, 11, 1, 1]]);
    expect(await litQuarters(app)).toEqual([[OTHER_DAY, 11, 1, 0], [OTHER_DAY, 11, 1, 1], [OTHER_DAY, 11, 1, 2], [OTHER_DAY, 11, 1, 3], [OTHER_DAY, 12, 1, 0], [OTHER_DAY, 12, 1, 1], [OTHER_DAY, 12, 1, 2]]);
    await release(app);
    await waitUntil("the moved slots", async () => (await slots(app)).every((s) => s.day === OTHER_DAY));
    const moved = await slots(app);
    expect(moved.map((s) => [s.day, s.hour, s.column, s.startHour, s.startMinute, s.endHour, s.endMinute, s.sessionId])).toEqual([
      [OTHER_DAY, 11, 1, 11, 0, 12, 45, before[0].sessionId],
      [OTHER_DAY, 12, 1, 11, 0, 12, 45, before[0].sessionId],
    ]);
    expect(await blockHours(app, DAY, "Focus")).toEqual([]);
    expect(await blockHours(app, OTHER_DAY, "Focus")).toEqual([[11, 1], [12, 1]]);
  });

  it("switches the zone to PT and sees the block three hours earlier", async () => {
    await chooseZone(app, "America/Los_Angeles");
    await waitUntil("the converted slot", async () => (await slots(app))[0]?.startHour === 8);
    expect((await slots(app)).map((s) => [s.day, s.hour, s.startHour, s.endHour, s.endMinute, s.column])).toEqual([[OTHER_DAY, 8, 8, 9, 45, 1]]);
    expect(await app.driver.executeScript("return localStorage.getItem('tessivar-timezone')")).toBe("America/Los_Angeles");
    expect(await blockHours(app, OTHER_DAY, "Focus")).toEqual([[8, 1], [9, 1]]);
    await app.screenshot("calendar-week-in-pt");
  });

  it("an end before the start shows the native alert with its text", async () => {
    await app.driver.executeScript(
      `window.__alerts = [];
       const shown = window.alert;
       window.alert = (text) => { window.__alerts.push(String(text)); shown(text); };`,
    );
    const main = windowsNamed("Halvorn Calendar");
    await dragOver(app, [[OTHER_DAY, 8, 1, 2]]);
    expect(await editorHeading(app)).toBe("Edit Session");
    const endHour = app.driver.findElement(By.css('input[aria-label="End hour"]'));
    await endHour.clear();
    await endHour.sendKeys("7");
    await button(app, "Save").click();
    const box = await waitForNewWindow("Halvorn Calendar", main);
    expect(await app.driver.executeScript("return window.__alerts")).toEqual(["End time must be after start time"]);
    pressIn(box, "Return");
    for (let i = 0; i < 100 && windowsNamed("Halvorn Calendar").includes(box); i++) await sleep(50);
    expect(await editorHeading(app)).toBe("Edit Session");
    await button(app, "Cancel").click();
    expect((await slots(app))[0].endHour).toBe(9);
  });

  it("after a restart the week shows the session where it was", async () => {
    await app.quit();
    await start();
    await waitUntil("the block", async () => (await blockHours(app, OTHER_DAY, "Focus")).length === 2);
    expect(await blockHours(app, OTHER_DAY, "Focus")).toEqual([[8, 1], [9, 1]]);
    expect(await app.driver.findElement(By.css('select[title="Select timezone"]')).getAttribute("value")).toBe("America/Los_Angeles");
  });

  it("Delete removes the rows and keeps the backup folder", async () => {
    const [slot] = await slots(app);
    // The mirror removed the session's earlier rows (before the move and the
    // zone change) as it went: its own row is the only one.
    expect(sqlite(db, "SELECT id FROM sessions").map((r) => r.id)).toEqual([sessionDbId(slot)]);
    const backup = join(dirs.appData, "backups", slot.files![0].backupName!);
    await dragOver(app, [[OTHER_DAY, 9, 1, 0]]);
    expect(await editorHeading(app)).toBe("Edit Session");
    await button(app, "Delete").click();
    await waitUntil("the editor to close", async () => (await editorHeading(app)) === null);
    await waitUntil("the rows to go", async () => sqlite(db, `SELECT id FROM file_metadata`).length === 0);
    expect(sqlite(db, "SELECT id FROM sessions")).toEqual([]);
    expect(await slots(app)).toEqual([]);
    expect(existsSync(join(backup, "plan.md"))).toBe(true);
  });
});
