import { afterAll, describe, expect, it } from "vitest";
import { freshDirs, launch, removeDirs } from "./harness/app";
import { bodyText, slots } from "./harness/grid";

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
