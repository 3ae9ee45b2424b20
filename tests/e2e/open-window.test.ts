import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { findWindow, freshDirs, launch, removeDirs, xdotool, type App, type Dirs } from "./harness/app";

describe("opening the program", () => {
  let dirs: Dirs;
  let app: App;

  beforeAll(async () => {
    dirs = freshDirs();
    app = await launch({ dirs });
  });
  afterAll(async () => {
    await app?.quit();
    removeDirs(dirs);
  });

  it("shows one 800x600 window titled with the product name", async () => {
    const id = findWindow("Halvorn Calendar");
    const geometry = xdotool("getwindowgeometry", id);
    expect(geometry).toMatch(/Geometry: 800x600/);
    expect(await app.driver.getTitle()).toBe("Halvorn Calendar");
    await app.screenshot("open-window");
  });

  it("serves the page for /index.html, / and an unknown one-segment path", async () => {
    const start = await app.driver.getCurrentUrl();
    expect(start).toMatch(/\/index\.html$/);
    const origin = new URL(start).origin === "null" ? start.replace(/\/index\.html$/, "") : new URL(start).origin;
    const page = await app.driver.getPageSource();
    for (const path of ["/", "/no-such-page"]) {
      await app.driver.get(origin + path);
      expect(await app.driver.getTitle()).toBe("Halvorn Calendar");
      const source = await app.driver.getPageSource();
      // The same document: same main script and style sheet.
      const assets = (s: string) => s.match(/\/assets\/index-[\w-]+\.(js|css)/g)?.sort();
      expect(assets(source)).toEqual(assets(page));
    }
    await app.driver.get(origin + "/index.html");
  });
});
