import { setTimeout as sleep } from "node:timers/promises";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { freshDirs, launch, pressIn, removeDirs, waitForNewWindow, windowsNamed, type App, type Dirs } from "./harness/app";
import { installRecordingHandler, type RecordingHandler } from "./harness/default-handler";

const title = "Halvorn Calendar";

describe("alert and confirm become native message boxes", () => {
  let dirs: Dirs;
  let app: App;
  let main: string[];

  beforeAll(async () => {
    dirs = freshDirs();
    app = await launch({ dirs });
    main = windowsNamed(title);
    expect(main).toHaveLength(1);
  });
  afterAll(async () => {
    await app?.quit();
    removeDirs(dirs);
  });

  it("alert shows a box titled with the product name and returns before it is closed", async () => {
    const returned = await app.driver.executeScript(
      "alert('End time must be after start time'); return 'returned';",
    );
    expect(returned).toBe("returned");
    const box = await waitForNewWindow(title, main);
    // The page keeps running while the box is open.
    expect(await app.driver.executeScript("return 1 + 1")).toBe(2);
    pressIn(box, "Return");
    for (let i = 0; i < 100 && windowsNamed(title).includes(box); i++) await sleep(50);
    expect(windowsNamed(title)).toEqual(main);
  });

  it.each([
    ["Return", true],
    ["Escape", false],
  ])("confirm answered with %s resolves %s", async (key, answer) => {
    await app.driver.executeScript(
      `window.__answer = undefined;
       const p = confirm('Delete this session?');
       window.__isPromise = p instanceof Promise;
       p.then((v) => (window.__answer = v));`,
    );
    expect(await app.driver.executeScript("return window.__isPromise")).toBe(true);
    const box = await waitForNewWindow(title, main);
    pressIn(box, key);
    await app.driver.wait(async () => app.driver.executeScript("return window.__answer !== undefined"), 10_000);
    expect(await app.driver.executeScript("return window.__answer")).toBe(answer);
  });
});

describe("a click on a _blank web link", () => {
  let dirs: Dirs;
  let app: App;
  let handler: RecordingHandler;

  beforeAll(async () => {
    dirs = freshDirs();
    handler = installRecordingHandler(dirs);
    app = await launch({ dirs });
  });
  afterAll(async () => {
    await app?.quit();
    removeDirs(dirs);
  });

  it("hands the address to the desktop's default handler; the page stays where it is", async () => {
    const before = await app.driver.getCurrentUrl();
    await app.driver.executeScript(
      `window.__rejections = [];
       window.__clicks = [];
       window.addEventListener('unhandledrejection', (e) => window.__rejections.push(e.reason));
       window.addEventListener('click', (e) => window.__clicks.push(e.defaultPrevented));
       const a = document.createElement('a');
       a.id = 'e2e-link'; a.href = 'https://example.com/key-page?from=e2e'; a.target = '_blank'; a.textContent = 'key page';
       // Fixed in place: the storage start may still swap the page's content under it.
       a.style.cssText = 'position: fixed; top: 100px; left: 100px; z-index: 10;';
       document.body.appendChild(a);`,
    );
    await app.driver.findElement({ id: "e2e-link" }).click();
    expect(await handler.waitForOpened("https://example.com/key-page?from=e2e")).toBeTruthy();
    expect(handler.opened()).toEqual(["https://example.com/key-page?from=e2e"]);
    expect(await app.driver.executeScript("return window.__clicks")).toEqual([true]);
    expect(await app.driver.executeScript("return window.__rejections")).toEqual([]);
    expect(await app.driver.getCurrentUrl()).toBe(before);
    expect((await app.driver.getAllWindowHandles()).length).toBe(1);
  });
});
