// Closing the program while a picked folder is still being copied, after
// "Save" has closed the editor: the page that would have written the item's
// row is gone, and the next start finds the folder linked to the session,
// untracked, and the copy where the close left it.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { answerFolderChooser, childrenOf, folderOfManyFiles, launch, launchedApp, sqlite, type App, type Dirs } from "./harness/app";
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

/** Whether the process is still alive (not gone, nor a zombie waiting for its parent). */
function running(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

describe("closing the program during a folder's copy", () => {
  const ctx = launchedApp();
  let dirs: Dirs;
  let app: App;
  let db: string;
  let big: string;

  beforeAll(async () => {
    ({ app, dirs } = ctx);
    // Enough small files that the copy is still running when the program closes.
    big = folderOfManyFiles(join(dirs.home, "big"), 80_000);
    db = join(dirs.appConfig, "metadata.db");
    await showCalendar(app);
  });

  it("Save during the copy, a close, a start: the session lists the folder, untracked", async () => {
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
    // Closing the window, as the user does; the program ends by itself.
    await app.driver.quit().catch(() => {});
    await waitUntil("the program to end", async () => !running(program), 180_000);
    await app.quit();
    await waitUntil("the copy program to end", async () => copiesRunning(dirs).length === 0, 180_000);

    // No row names the copy; the next start leaves it as it is.
    expect(sqlite(db, "SELECT file_name FROM file_metadata")).toEqual([]);
    const copies = readdirSync(join(dirs.appData, "backups"));
    expect(copies).toEqual([expect.stringMatching(/^big_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}$/)]);
    const copied = readdirSync(join(dirs.appData, "backups", copies[0])).length;

    app = ctx.app = await launch({ dirs });
    await showCalendar(app);
    await waitUntil("the session", async () => (await slots(app)).length > 0);
    expect(await slots(app)).toEqual(saved);
    await dragOver(app, [[DAY, 9, 0, 1]]);
    expect(await editorHeading(app)).toBe("Edit Session");
    expect(await linkedNames(app)).toEqual(["big"]);
    expect(await app.driver.executeScript("return document.querySelector('aside [title^=\"Backed up: \"], aside [title^=\"Tracked in\"]')")).toBeNull();
    await app.screenshot("close-next-start-lists-folder");
    expect(readdirSync(join(dirs.appData, "backups"))).toEqual(copies);
    expect(readdirSync(join(dirs.appData, "backups", copies[0]))).toHaveLength(copied);
  });
});
