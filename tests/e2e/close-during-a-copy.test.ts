// Closing the program while a picked folder is still being copied, after
// "Save" has closed the editor: the copy program ends with the program, its
// part-made copy is taken back, and the next start finds the folder linked to
// the session, untracked, with nothing under "backups" and no row.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { answerFolderChooser, childrenOf, display, folderOfManyFiles, launch, launchedApp, mainWindowOf, running, sqlite, type App, type Dirs } from "./harness/app";
import { startWindowManager, type WindowManager } from "./harness/display";
import { bodyText, button, dragOver, editorHeading, linkedNames, saveNewSession, showCalendar, slots, waitUntil } from "./harness/grid";

// Tuesday (Wednesday when that is today): a day of the week shown, away from the now line.
const DAY = new Date().getDay() === 2 ? 3 : 2;

/** The copy programs still running on this launch's folders. */
function copiesRunning(dirs: Dirs): number[] {
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .filter((pid) => {
      try {
        const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
        return args[0].endsWith("rsync") && args.some((a) => a.startsWith(dirs.appData));
      } catch {
        return false; // gone meanwhile
      }
    })
    .map(Number);
}

describe("closing the program during a folder's copy", () => {
  const ctx = launchedApp();
  let dirs: Dirs;
  let app: App;
  let db: string;
  let big: string;
  let wm: WindowManager;

  beforeAll(async () => {
    wm = await startWindowManager(display());
    ({ app, dirs } = ctx);
    // Enough small files that the copy is still running when the program closes.
    big = folderOfManyFiles(join(dirs.home, "big"), 80_000);
    db = join(dirs.appConfig, "metadata.db");
    await showCalendar(app);
  });
  afterAll(async () => {
    await wm?.stop();
  });

  it("Save during the copy, a close, a start: the session lists the folder, untracked, and no copy is left", async () => {
    await saveNewSession(app, [[DAY, 9, 0, 0], [DAY, 9, 0, 3]], "Archive");
    await dragOver(app, [[DAY, 9, 0, 1]]);
    expect(await editorHeading(app)).toBe("Edit Session");
    await button(app, "Add Folder").click();
    await answerFolderChooser("Select Folder", big);
    await waitUntil("the progress box", async () => (await bodyText(app)).includes("Copying big..."));
    await button(app, "Save").click();
    await waitUntil("the editor to close", async () => (await editorHeading(app)) === null);

    const saved = await slots(app);
    expect(saved.map((s) => [s.title, s.files])).toEqual([
      ["Archive", [{ id: expect.any(String), name: "big", path: big, size: 0, type: "folder", tracked: false }]],
    ]);
    const program = app.pid();
    expect(copiesRunning(dirs).some((pid) => childrenOf(program).includes(pid))).toBe(true);
    await app.screenshot("close-saved-while-copying");
    // Closing the window, as the user does; the program ends by itself, and the copy with it.
    wm.close(mainWindowOf(program));
    await waitUntil("the program to end", async () => !running(program), 30_000);
    expect(copiesRunning(dirs)).toEqual([]);
    await app.quit();

    // No row, and no copy that no row names.
    expect(sqlite(db, "SELECT file_name FROM file_metadata")).toEqual([]);
    expect(readdirSync(join(dirs.appData, "backups"))).toEqual([]);

    app = ctx.app = await launch({ dirs });
    await showCalendar(app);
    await waitUntil("the session", async () => (await slots(app)).length > 0);
    expect(await slots(app)).toEqual(saved);
    await dragOver(app, [[DAY, 9, 0, 1]]);
    expect(await editorHeading(app)).toBe("Edit Session");
    expect(await linkedNames(app)).toEqual(["big"]);
    expect(await app.driver.executeScript("return document.querySelector('aside [title^=\"Backed up: \"], aside [title^=\"Tracked in\"]')")).toBeNull();
    await app.screenshot("close-next-start-lists-folder");
    expect(readdirSync(join(dirs.appData, "backups"))).toEqual([]);
  });
});
