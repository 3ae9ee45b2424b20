import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { afterEach, describe, expect, it } from "vitest";
import { endLaunch, freshDirs, holdLock, launch, sqlite, type App, type Dirs } from "./harness/app";

const bodyText = (app: App) => app.driver.executeScript<string>("return document.body.innerText");

async function waitForText(app: App, text: string, ms = 20_000) {
  await app.driver.wait(async () => (await bodyText(app)).includes(text), ms, `page never showed ${text}`);
}

describe("starting the program's storage", () => {
  let dirs: Dirs | undefined;
  let app: App | undefined;
  afterEach(async () => {
    await endLaunch(app, dirs);
    app = undefined;
  });

  it("a fresh profile ends on the calendar with the folders and metadata.db on disk", async () => {
    dirs = freshDirs();
    app = await launch({ dirs });
    await waitForText(app, "Today");
    expect(await bodyText(app)).not.toContain("Initializing Storage");
    await app.screenshot("first-start-calendar");

    for (const folder of ["storage", "storage/files", "storage/diffs", "git-repos", "backups"]) {
      expect(existsSync(join(dirs.appData, folder)), folder).toBe(true);
    }
    const db = join(dirs.appConfig, "metadata.db");
    expect(sqlite(db, "PRAGMA journal_mode")).toEqual([{ journal_mode: "wal" }]);
    const tables = sqlite(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").map((r) => r.name);
    expect(tables).toEqual([
      "file_contents",
      "file_metadata",
      "sessions",
      "storage_config",
      "timeline_chat_history",
      "timeline_chat_summaries",
      "timeline_milestones",
      "timeline_projects",
    ]);
    const [config] = sqlite(db, "SELECT id, storage_path, total_size_bytes FROM storage_config");
    expect(config).toEqual({ id: 1, storage_path: dirs.appData, total_size_bytes: 0 });
  });

  it("shows the start screen while the database is busy, then the calendar", async () => {
    dirs = freshDirs();
    // A first launch creates the database; the second finds it held by
    // another program's exclusive lock for a moment and waits on the start
    // screen (the busy timeout is 5 s; the lock goes after about 2 s).
    app = await launch({ dirs });
    await waitForText(app, "Today");
    await app.quit();
    app = undefined;

    // Held for sure before the program starts.
    const lock = await holdLock(join(dirs.appConfig, "metadata.db"));
    try {
      app = await launch({ dirs });
      await waitForText(app, "🚀 Initializing Storage...");
      expect(await bodyText(app)).toContain("Setting up local storage infrastructure");
      await app.screenshot("first-start-initializing");
      await sleep(500);
      expect(await bodyText(app)).toContain("🚀 Initializing Storage...");
    } finally {
      await lock.release();
    }
    await waitForText(app, "Today");
    expect(await bodyText(app)).not.toContain("Storage Initialization Error");
  });

  it("shows the error screen when the data folder cannot be created", async () => {
    dirs = freshDirs();
    mkdirSync(dirs.data, { recursive: true });
    writeFileSync(dirs.appData, "a file where the folder should be");
    app = await launch({ dirs });
    await waitForText(app, "⚠️ Storage Initialization Error");
    const text = await bodyText(app);
    // The host's own words: a desktop user has no console to look in.
    const reason = `failed to create directory at path: ${join(dirs.appData, "storage")} with error: Not a directory (os error 20)`;
    expect(text).toContain(reason);
    expect(text).toContain("Please check the console for more details.");
    const color = await app.driver.executeScript<string>(
      "return getComputedStyle([...document.querySelectorAll('p')].find(p => p.textContent === arguments[0])).color",
      reason,
    );
    expect(color).toBe("rgb(255, 0, 0)");
    await app.screenshot("first-start-error");
  });
});
