import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { afterAll, describe, expect, it } from "vitest";
import { answerFolderChooser, freshDirs, launch, removeDirs, sqlite, type App } from "./harness/app";
import { bodyText, button, dragOver, showCalendar, slots, storedText, waitUntil } from "./harness/grid";

describe("closing and reopening the program", () => {
  const dirs = freshDirs();
  afterAll(() => removeDirs(dirs));

  it("keeps the web view's localStorage", async () => {
    const first = await launch({ dirs });
    await first.driver.executeScript("localStorage.setItem('e2e-probe', 'kept')");
    await first.quit();

    const second = await launch({ dirs });
    try {
      expect(await second.driver.executeScript("return localStorage.getItem('e2e-probe')")).toBe("kept");
    } finally {
      await second.quit();
    }
  });

  it("the key-value storage removed between two starts: the two starts after it keep every row", async () => {
    const db = join(dirs.appConfig, "metadata.db");
    const folder = join(dirs.home, "thesis");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "outline.md"), "# 3\n");
    // Tuesday (Wednesday when that is today): a day of the week shown, away from the now line.
    const day = new Date().getDay() === 2 ? 3 : 2;
    const every = () => ["sessions", "file_metadata", "file_contents"].map((table) => sqlite(db, `SELECT * FROM ${table} ORDER BY id`));

    const first = await launch({ dirs });
    try {
      await showCalendar(first);
      await dragOver(first, [[day, 9, 0, 0], [day, 10, 0, 3]]);
      await first.driver.findElement(By.css('input[placeholder="What did you work on?"]')).sendKeys("Thesis");
      await first.driver.findElement(By.css('textarea[placeholder="Additional notes..."]')).sendKeys("chapter 3 outline");
      await button(first, "Add Folder").click();
      await answerFolderChooser("Select Folder", folder);
      await waitUntil("the backup badge", async () =>
        first.driver.executeScript<boolean>("return !!document.querySelector('aside [title^=\"Backed up: \"]')"),
      );
      await button(first, "Save").click();
      await waitUntil("the session's rows", async () => (await slots(first)).some((s) => s.files?.[0]?.metadataId) && sqlite(db, "SELECT id FROM sessions WHERE notes = 'chapter 3 outline'").length === 1);
    } finally {
      await first.quit();
    }
    const rows = every();
    expect(rows[1]).toEqual([expect.objectContaining({ file_name: "thesis", file_type: "folder" })]);

    // A reset profile: the web view's storage goes, the database stays.
    const keyValue = join(dirs.appData, "localstorage");
    expect(existsSync(keyValue)).toBe(true);
    rmSync(keyValue, { recursive: true, force: true });
    for (const shot of ["reopen-lost-storage-first", "reopen-lost-storage-second"]) {
      const app: App = await launch({ dirs });
      try {
        await showCalendar(app);
        // Once the calendar has loaded and written its own state.
        await waitUntil("the calendar's write", async () => (await storedText(app)) !== null);
        expect(await slots(app)).toEqual([]);
        await app.screenshot(shot);
      } finally {
        await app.quit();
      }
      expect(every()).toEqual(rows);
    }
  });

  it("stored sessions holding null still open on the calendar, what the load left out kept aside", async () => {
    const first = await launch({ dirs });
    // Once the calendar has loaded and written its own state.
    const written = () => first.driver.executeScript<string | null>("return localStorage.getItem('tessivar-sessions')");
    await first.driver.wait(async () => (await written()) !== null, 20_000, "the calendar never wrote its state");
    await first.driver.executeScript<string>(
      `const now = new Date();
       const date = [now.getFullYear(), now.getMonth() + 1, now.getDate()].map((n) => String(n).padStart(2, "0")).join("-");
       const kept = { date, day: now.getDay(), hour: 9, title: "Kept", startHour: 9, startMinute: 0, endHour: 10, endMinute: 0, column: 0 };
       const text = JSON.stringify({ slots: [null, kept], allLabels: ["Work"], labelColors: [] });
       localStorage.setItem("tessivar-sessions", text);
       return text;`,
    );
    await first.quit();

    const second = await launch({ dirs });
    try {
      const drawn = () => second.driver.executeScript<number>("return document.querySelectorAll('[data-session=\"Kept\"]').length");
      await second.driver.wait(async () => (await drawn()) > 0, 20_000, "the kept session was never drawn");
      expect(await bodyText(second)).toContain("Today");
      // What the load left out is kept aside, with where it stood.
      expect(await second.driver.executeScript("return localStorage.getItem('tessivar-sessions-unreadable')")).toBe('{"slots":[{"at":0,"entry":null}]}');
      expect((await slots(second)).map((s) => s.title)).toEqual(["Kept"]);
      await second.driver.executeScript("document.querySelector('[data-session=\"Kept\"]').scrollIntoView({ block: 'center' })");
      await second.screenshot("reopen-damaged-slots");
    } finally {
      await second.quit();
    }
  });
});
