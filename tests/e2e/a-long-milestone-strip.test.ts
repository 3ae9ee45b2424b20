// A project with more milestones than the strip area shows at once: 15 in
// January 2027 and one a year later. Scrolled to its end, the strip shows the
// last of them, also after the panel is folded and opened, after a switch to
// another project and back, and in a narrower window. (The strip box runs on
// 20 px a milestone and 52 px past the last circle, so an area narrower than
// that tail shows only the line at its very end: there the last milestone is
// scrolled to the middle.)
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchedApp } from "./harness/app";
import { button, createProject, expandPanel, rows, stripTitles, waitFor } from "./harness/timeline";

const TITLES = [...Array.from({ length: 15 }, (_, i) => `Step ${i + 1}`), "Next year"];
const AREA = "document.querySelector('[data-milestone-id]').closest('.overflow-auto')";
const END = "area.scrollWidth";
// The area's 16 px padding, the strip's 48 px, 15 pitches of 160 px, half a circle.
const LAST_IN_THE_MIDDLE = "16 + 48 + 15 * 160 + 10 - area.clientWidth / 2";

describe("a strip of 16 milestones", () => {
  const ctx = launchedApp();

  beforeAll(async () => {
    const { app } = ctx;
    await app.driver.manage().window().setRect({ width: 1280, height: 1000 });
    await expandPanel(app.driver);
    await createProject(app.driver, "Other");
    await createProject(app.driver, "Roadmap");
    const [{ id }] = rows(app, "SELECT id FROM timeline_projects WHERE name = 'Roadmap'");
    const values = TITLES.map((title, i) => {
      const date = i < 15 ? `2027-01-${String(i + 1).padStart(2, "0")}` : "2028-01-10";
      return `('m-${i}', '${id}', '${title}', '${date}', 'pending', ${i})`;
    });
    rows(app, `INSERT INTO timeline_milestones (id, project_id, title, date, status, position) VALUES ${values.join(", ")}`);
    // Choosing the shown project again reads its lists anew.
    await (await button(app.driver, "Roadmap")).click();
    await waitFor(app.driver, "the strip", "return document.querySelectorAll('[data-milestone-id]').length > 0");
  });

  /** Scrolls the strip area to `left`; the titles of the items that lie wholly inside it, left to right. */
  async function scrolledTo(left: string): Promise<string[]> {
    const { driver } = ctx.app;
    await driver.executeScript(`const area = ${AREA}; area.scrollLeft = ${left};`);
    await waitFor(
      driver,
      "the last milestone drawn",
      "return [...document.querySelectorAll('[data-milestone-id] .font-medium')].some((e) => e.textContent === 'Next year')",
    );
    return driver.executeScript(
      `const area = ${AREA}.getBoundingClientRect();
       return [...document.querySelectorAll('[data-milestone-id]')]
         .filter((e) => { const r = e.getBoundingClientRect(); return r.left >= area.left && r.right <= area.right; })
         .map((e) => e.querySelector('.font-medium').textContent);`,
    );
  }

  it("scrolled to its end shows the last milestones, the one a year later last", async () => {
    const shown = await scrolledTo(END);
    expect(shown.slice(-3)).toEqual(["Step 14", "Step 15", "Next year"]);
    await ctx.app.screenshot("milestone-strip-scrolled-to-the-end");
  });

  it("after the panel is folded and opened again, and after a switch away and back", async () => {
    const { driver } = ctx.app;
    await (await driver.findElement({ css: "[aria-label='Collapse projects']" })).click();
    await expandPanel(driver);
    await waitFor(driver, "the strip", "return document.querySelectorAll('[data-milestone-id]').length > 0");
    expect((await scrolledTo(END)).slice(-3)).toEqual(["Step 14", "Step 15", "Next year"]);

    await (await button(driver, "Other")).click();
    await waitFor(driver, "the empty strip", "return document.querySelectorAll('[data-milestone-id]').length === 0");
    await (await button(driver, "Roadmap")).click();
    await waitFor(driver, "the strip", "return document.querySelectorAll('[data-milestone-id]').length > 0");
    expect((await scrolledTo(END)).slice(-3)).toEqual(["Step 14", "Step 15", "Next year"]);
  });

  it("in a narrower window", async () => {
    const { driver } = ctx.app;
    await driver.manage().window().setRect({ width: 900, height: 800 });
    await waitFor(driver, "the narrower window", "return window.innerWidth <= 900");
    expect((await scrolledTo(LAST_IN_THE_MIDDLE)).slice(-2)).toEqual(["Step 15", "Next year"]);
    await ctx.app.screenshot("milestone-strip-narrow-window-last-milestone");
    await driver.executeScript(`${AREA}.scrollLeft = 0`);
    await driver.executeAsyncScript("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))");
    expect((await stripTitles(driver))[0]).toBe("Step 1");
  });
});
