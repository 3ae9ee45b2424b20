import { describe, expect, it } from "vitest";
import { findWindow, xdotool, launchedApp } from "./harness/app";

describe("opening the program", () => {
  const ctx = launchedApp();

  it("shows one 800x600 window titled with the product name", async () => {
    const id = findWindow("Halvorn Calendar");
    const geometry = xdotool("getwindowgeometry", id);
    expect(geometry).toMatch(/Geometry: 800x600/);
    expect(await ctx.app.driver.getTitle()).toBe("Halvorn Calendar");
    await ctx.app.screenshot("open-window");
  });

  it("serves the page for /index.html, / and an unknown one-segment path", async () => {
    const start = await ctx.app.driver.getCurrentUrl();
    expect(start).toMatch(/\/index\.html$/);
    const origin = new URL(start).origin === "null" ? start.replace(/\/index\.html$/, "") : new URL(start).origin;
    const page = await ctx.app.driver.getPageSource();
    for (const path of ["/", "/no-such-page"]) {
      await ctx.app.driver.get(origin + path);
      expect(await ctx.app.driver.getTitle()).toBe("Halvorn Calendar");
      const source = await ctx.app.driver.getPageSource();
      // The same document: same main script and style sheet.
      const assets = (s: string) => s.match(/\/assets\/index-[\w-]+\.(js|css)/g)?.sort();
      expect(assets(source)).toEqual(assets(page));
    }
    await ctx.app.driver.get(origin + "/index.html");
  });
});
