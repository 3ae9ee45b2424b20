// Reworking sessions in the real window: two sessions of one title in one
// column, a session moved or shifted while its editor is open, a retyped
// title before "Delete", a cancelled draft with a picked file, and "Save"
// pressed while a big folder is still being copied.
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { sessionDbId } from "../../web/calendar/sessionId";
import type { SessionSlot } from "../../web/calendar/types";
import { answerFileChooser, answerFolderChooser, folderOfManyFiles, freshDirs, launch, removeDirs, sqlite, type App, type Dirs } from "./harness/app";
import { bodyText, button, dragOver, editorHeading, linkedNames, saveNewSession, showCalendar, slots, waitUntil } from "./harness/grid";

// Weekdays of the week on display that are not today, so the now line stays
// out of the way; C and D lie close enough to both show beside the open editor.
const today = new Date().getDay();
const [A, B, C, D] = [1, 2, 3, 4, 5, 6].filter((d) => d !== today);

const runs = (all: SessionSlot[], sessionId?: string) => [
  ...new Set(all.filter((s) => s.sessionId === sessionId).map((s) => `${s.day} ${s.startHour}:${s.startMinute}-${s.endHour}:${s.endMinute} ${s.column}`)),
];

describe("reworking sessions in the week grid", () => {
  let dirs: Dirs;
  let app: App;
  let db: string;
  const file = (name: string) => join(dirs.home, "items", name);
  const rows = (where = "1") => sqlite(db, `SELECT id, session_id, file_name, backup_name FROM file_metadata WHERE ${where}`);
  const sessionIds = () => sqlite(db, "SELECT id FROM sessions").map((r) => r.id);
  const backups = () => readdirSync(join(dirs.appData, "backups")).sort();

  async function addFile(name: string) {
    await button(app, "Add Files").click();
    await answerFileChooser("Open File", file(name));
    await waitUntil(`${name} linked`, async () => (await linkedNames(app)).includes(name));
  }
  async function click(cell: [number, number, number, number]) {
    await dragOver(app, [cell]);
    expect(await editorHeading(app)).toBe("Edit Session");
  }

  beforeAll(async () => {
    dirs = freshDirs();
    mkdirSync(join(dirs.home, "items"));
    for (const name of ["tuesday.txt", "alpha.txt", "beta.txt", "cancel.txt"]) writeFileSync(file(name), `${name}\n`);
    folderOfManyFiles(join(dirs.home, "big"), 30_000);
    db = join(dirs.appConfig, "metadata.db");
    app = await launch({ dirs });
    await showCalendar(app);
  });
  afterAll(async () => {
    await app?.quit();
    removeDirs(dirs);
  });

  it("saving or deleting one of two Focus sessions in one column leaves the other with its items", async () => {
    await saveNewSession(app, [[A, 9, 0, 0], [A, 9, 0, 3]], "Focus");
    await dragOver(app, [[B, 9, 0, 0], [B, 9, 0, 3]]);
    await app.driver.findElement(By.css('input[placeholder="What did you work on?"]')).sendKeys("Focus");
    await addFile("tuesday.txt");
    await button(app, "Save").click();
    await waitUntil("two sessions", async () => new Set((await slots(app)).map((s) => s.sessionId)).size === 2);
    const [first, second] = [...new Set((await slots(app)).map((s) => s.sessionId))];

    await dragOver(app, [[B, 9, 0, 1], [A, 12, 0, 1]]);
    await waitUntil("the move", async () => (await slots(app)).some((s) => s.day === A && s.startHour === 12));
    await click([A, 9, 0, 1]);
    await button(app, "Save").click();
    await waitUntil("the editor to close", async () => (await editorHeading(app)) === null);
    const saved = await slots(app);
    expect([runs(saved, first), runs(saved, second)]).toEqual([[`${A} 9:0-10:0 0`], [`${A} 12:0-13:0 0`]]);
    expect(saved.find((s) => s.sessionId === second)!.files!.map((f) => f.name)).toEqual(["tuesday.txt"]);
    await app.screenshot("rework-two-focus-sessions");

    const moved = saved.find((s) => s.sessionId === second)!;
    await waitUntil("the mirror", async () => sessionIds().includes(sessionDbId(moved)));
    await click([A, 9, 0, 2]);
    await button(app, "Delete").click();
    await waitUntil("the editor to close", async () => (await editorHeading(app)) === null);
    await waitUntil("the slots to go", async () => runs(await slots(app), first).length === 0);
    expect(runs(await slots(app), second)).toEqual([`${A} 12:0-13:0 0`]);
    expect(rows().map((r) => [r.session_id, r.file_name])).toEqual([[second, "tuesday.txt"]]);
    expect(sessionIds()).toContain(sessionDbId(moved));
  });

  it("a session dragged, or shifted by a zone change, while its editor is open is saved once, where it went", async () => {
    await saveNewSession(app, [[C, 9, 0, 0], [C, 9, 0, 3]], "Deep");
    const deep = (await slots(app)).find((s) => s.title === "Deep")!.sessionId;
    await click([C, 9, 0, 0]);
    await app.driver.findElement(By.css("textarea")).sendKeys("kept");
    await dragOver(app, [[C, 9, 0, 0], [D, 11, 1, 0]]);
    await waitUntil("the move", async () => runs(await slots(app), deep)[0] === `${D} 11:0-12:0 1`);
    expect(await editorHeading(app)).toBe("Edit Session");
    await app.screenshot("rework-moved-while-open");
    await button(app, "Save").click();
    await waitUntil("the save", async () => (await slots(app)).some((s) => s.sessionId === deep && s.notes === "kept"));
    expect(runs(await slots(app), deep)).toEqual([`${D} 11:0-12:0 1`]);

    await click([D, 11, 1, 1]);
    await app.driver.findElement(By.css('select[title="Select timezone"] option[value="America/Chicago"]')).click();
    await waitUntil("the shift", async () => runs(await slots(app), deep)[0] === `${D} 10:0-11:0 1`);
    await button(app, "Save").click();
    await waitUntil("the editor to close", async () => (await editorHeading(app)) === null);
    expect(runs(await slots(app), deep)).toEqual([`${D} 10:0-11:0 1`]);
    await app.driver.findElement(By.css('select[title="Select timezone"] option[value="America/New_York"]')).click();
    await waitUntil("the shift back", async () => runs(await slots(app), deep)[0] === `${D} 11:0-12:0 1`);
  });

  it("Delete after retyping Alpha's title as Beta deletes Alpha, not Beta", async () => {
    for (const [title, hour] of [["Alpha", 9], ["Beta", 11]] as const) {
      await dragOver(app, [[D, hour, 0, 0], [D, hour, 0, 3]]);
      await app.driver.findElement(By.css('input[placeholder="What did you work on?"]')).sendKeys(title);
      await addFile(`${title.toLowerCase()}.txt`);
      await button(app, "Save").click();
      await waitUntil(`${title} saved`, async () => (await slots(app)).some((s) => s.title === title));
    }
    const id = async (title: string) => (await slots(app)).find((s) => s.title === title)!;
    const [alpha, beta] = [await id("Alpha"), await id("Beta")];
    await waitUntil("the mirror", async () => sessionIds().includes(sessionDbId(beta)));

    await click([D, 9, 0, 0]);
    const title = app.driver.findElement(By.css('input[placeholder="What did you work on?"]'));
    await title.clear();
    await title.sendKeys("Beta");
    await button(app, "Delete").click();
    await waitUntil("the editor to close", async () => (await editorHeading(app)) === null);
    await waitUntil("Alpha's rows to go", async () => rows("file_name = 'alpha.txt'").length === 0);
    expect((await slots(app)).filter((s) => s.title === "Alpha")).toEqual([]);
    expect(runs(await slots(app), beta.sessionId)).toEqual([`${D} 11:0-12:0 0`]);
    expect(rows(`session_id = '${beta.sessionId}'`).map((r) => r.file_name)).toEqual(["beta.txt"]);
    expect(sessionIds()).toContain(sessionDbId(beta));
    expect(sessionIds()).not.toContain(sessionDbId(alpha));
  });

  it("Cancel on a new draft takes back its picked file's row and copy", async () => {
    await dragOver(app, [[B, 15, 1, 0], [B, 15, 1, 1]]);
    await app.driver.findElement(By.css('input[placeholder="What did you work on?"]')).sendKeys("CancelMe");
    await addFile("cancel.txt");
    const [row] = rows("file_name = 'cancel.txt'");
    expect(backups()).toContain(row.backup_name);
    await button(app, "Cancel").click();
    await waitUntil("the row to go", async () => rows("file_name = 'cancel.txt'").length === 0);
    await waitUntil("the copy to go", async () => !backups().includes(String(row.backup_name)));
    expect((await slots(app)).filter((s) => s.title === "CancelMe")).toEqual([]);
  });

  it("Save during a big folder's copy: the folder ends in the saved session", async () => {
    const beta = (await slots(app)).find((s) => s.title === "Beta")!;
    await click([D, 11, 0, 0]);
    await button(app, "Add Folder").click();
    await answerFolderChooser("Select Folder", join(dirs.home, "big"));
    await waitUntil("the progress box", async () => (await bodyText(app)).includes("Copying big..."));
    expect(await button(app, "Add Folder").isEnabled()).toBe(false);
    await button(app, "Save").click();
    await waitUntil("the editor to close", async () => (await editorHeading(app)) === null);
    await app.screenshot("rework-saved-while-copying");

    await waitUntil("the folder tracked in the session", async () =>
      (await slots(app)).filter((s) => s.sessionId === beta.sessionId).every((s) => s.files?.some((f) => f.name === "big" && f.tracked)), 120_000);
    const [row] = rows("file_name = 'big'");
    expect(row.session_id).toBe(beta.sessionId);
    const item = (await slots(app)).find((s) => s.sessionId === beta.sessionId)!.files!.find((f) => f.name === "big");
    expect(item).toMatchObject({ metadataId: row.id, backupName: row.backup_name, tracked: true });
    expect(existsSync(join(dirs.appData, "backups", String(row.backup_name), "f29999.txt"))).toBe(true);
    await click([D, 11, 0, 0]);
    expect(await linkedNames(app)).toEqual(["beta.txt", "big"]);
    await app.screenshot("rework-folder-in-session");
    await button(app, "Cancel").click();
  });
});
