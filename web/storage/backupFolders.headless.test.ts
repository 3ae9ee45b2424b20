// Backup folders on the real host: their names by the local clock, and a
// folder of its own for every copy, however many of one name start at once.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { headlessAvailable } from "../bridge/testing/headless";
import { captureConsole, startedStorageOnHost, tree } from "./testkit";

// 21:30 on 17 December in New York is already the 18th in UTC.
process.env.TZ = "America/New_York";
const AT = new Date(2026, 11, 17, 21, 30, 2);
const STAMP = "2026-12-17_21-30-02";

describe.skipIf(!headlessAvailable())("backup folders on the real host", () => {
  const ctx = startedStorageOnHost();
  const backups = () => join(ctx.host.dirs.appData, "backups");
  const item = (path: string, text: string) => {
    const full = join(ctx.host.dirs.home, path);
    mkdirSync(join(full, ".."), { recursive: true });
    writeFileSync(full, text);
    return full;
  };
  const namedBy = async (ids: string[]) => {
    const rows = await ctx.storage.getDatabase()!.select<{ id: string; backup_name: string }[]>("SELECT id, backup_name FROM file_metadata");
    return ids.map((id) => rows.find((r) => r.id === id)?.backup_name);
  };
  let out: ReturnType<typeof captureConsole>;
  beforeEach(() => {
    out = captureConsole();
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(AT);
  });
  afterEach(() => {
    vi.useRealTimers();
    out.restore();
  });

  it("copies of one name started together get a folder each, the first under the plain name, each holding its own item", async () => {
    const picked = ["a", "b", "c"].map((dir) => item(`${dir}/README.md`, `${dir}'s readme\n`));
    const rows = await Promise.all(picked.map((path) => ctx.storage.trackFile("s-1", path)));
    expect(rows.map((r) => r.backup_name).sort()).toEqual([`README.md_${STAMP}`, `README.md_${STAMP}_2`, `README.md_${STAMP}_3`]);
    expect(await namedBy(rows.map((r) => r.id))).toEqual(rows.map((r) => r.backup_name));
    expect(rows.map((r) => [r.is_full_backup, tree(join(backups(), r.backup_name!)), readFileSync(join(backups(), r.backup_name!, "README.md"), "utf8")])).toEqual(
      ["a", "b", "c"].map((dir) => [1, ["README.md"], `${dir}'s readme\n`]),
    );
  });

  it("folders of one name each copy their contents into a folder of their own; a folder left from before is not copied into", async () => {
    const left = join(backups(), `docs_${STAMP}`);
    mkdirSync(left);
    writeFileSync(join(left, "partial.txt"), "from a copy cut short");
    item("one/docs/plan.txt", "one");
    item("two/docs/sub/plan.txt", "two");
    const rows = await Promise.all(["one", "two"].map((dir) => ctx.storage.trackFile("s-2", join(ctx.host.dirs.home, dir, "docs"))));
    expect(rows.map((r) => r.backup_name).sort()).toEqual([`docs_${STAMP}_2`, `docs_${STAMP}_3`]);
    const trees = rows.map((r) => tree(join(backups(), r.backup_name!)));
    expect(trees).toEqual([["plan.txt"], ["sub/", "sub/plan.txt"]]);
    expect(tree(left)).toEqual(["partial.txt"]);
  });

  it("a name at the folder-name limit keeps its number whole when shortened", async () => {
    const name = `${"n".repeat(250)}.txt`;
    const rows = await Promise.all(["x", "y"].map((dir) => ctx.storage.trackFile("s-3", item(`${dir}/${name}`, dir))));
    const names = rows.map((r) => r.backup_name!).sort();
    expect(names).toEqual([`${"n".repeat(233)}_${STAMP}_2`, `${"n".repeat(235)}_${STAMP}`]);
    for (const backupName of names) expect(tree(join(backups(), backupName))).toEqual([name]);
  });
});
