// Page-side steps of the week grid for the end-to-end roads: real pointer
// moves over quarter cells, and what the page shows and stores.
import { setTimeout as sleep } from "node:timers/promises";
import { By, Origin } from "selenium-webdriver";
import type { Quarter as Cell } from "../../../web/calendar/testkit";
import type { SessionSlot } from "../../../web/calendar/types";
import { sqlite, type App } from "./app";

export async function cellPoint(app: App, [day, hour, col, q]: Cell) {
  return app.driver.executeScript<{ x: number; y: number }>(
    `const el = document.querySelector(arguments[0]);
     el.scrollIntoView({ block: "nearest", inline: "nearest" });
     const r = el.getBoundingClientRect();
     return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
    `[data-day="${day}"][data-hour="${hour}"][data-col="${col}"][data-quarter="${q}"]`,
  );
}

/** Presses on the first cell and moves over the others in turn, in steps a hand would make. */
export async function pressAndMove(app: App, cells: Cell[]) {
  await app.driver.actions({ async: true }).move({ ...(await cellPoint(app, cells[0])), origin: Origin.VIEWPORT }).press().perform();
  await moveOver(app, cells.slice(1));
}
/** Moves over the cells with the button as it is. */
export async function moveOver(app: App, cells: Cell[]) {
  let actions = app.driver.actions({ async: true });
  for (const cell of cells) actions = actions.move({ ...(await cellPoint(app, cell)), origin: Origin.VIEWPORT, duration: 30 });
  await actions.perform();
}
export const release = (app: App) => app.driver.actions({ async: true }).release().perform();
export async function dragOver(app: App, cells: Cell[]) {
  await pressAndMove(app, cells);
  await release(app);
}

/** The calendar's stored text, once the key-value write of the changes made so far (it waits for a frame) is done. */
export const storedText = (app: App) =>
  app.driver.executeAsyncScript<string | null>(
    `const done = arguments[arguments.length - 1];
     requestAnimationFrame(() => setTimeout(() => done(localStorage.getItem("tessivar-sessions")), 0));`,
  );
export const slots = async (app: App) => (JSON.parse((await storedText(app)) ?? "{}").slots ?? []) as SessionSlot[];
export const bodyText = (app: App) => app.driver.executeScript<string>("return document.body.innerText");
export const editorHeading = (app: App) =>
  app.driver.executeScript<string | null>("return document.querySelector('aside h2')?.textContent ?? null");
export const button = (app: App, name: string) => app.driver.findElement(By.xpath(`//button[normalize-space(.)=${JSON.stringify(name)}]`));

/** The highlighted quarters, as [day, hour, col, quarter] in the grid's order. */
export const litQuarters = (app: App) =>
  app.driver.executeScript<Cell[]>(
    `return [...document.querySelectorAll("[data-quarter]")].filter((q) => q.className.includes("bg-[#DBEAFE]"))
       .map((q) => [q.dataset.day, q.dataset.hour, q.dataset.col, q.dataset.quarter].map(Number));`,
  );

/** Chooses a zone in the header's menu, as the user does. */
export const chooseZone = (app: App, value: string) =>
  app.driver.findElement(By.css(`select[title="Select timezone"] option[value="${value}"]`)).click();

/** Selects the span, types the title and saves; waits until the session is stored. */
export async function saveNewSession(app: App, cells: Cell[], title: string) {
  await dragOver(app, cells);
  await app.driver.findElement(By.css('input[placeholder="What did you work on?"]')).sendKeys(title);
  await button(app, "Save").click();
  const [day, hour] = cells[0];
  await waitUntil(`${title} saved`, async () => (await slots(app)).some((s) => s.title === title && s.day === day && s.hour === hour));
}

/** The open editor's four time fields as shown: start hour and minute, end hour and minute. */
export const editorTimes = (app: App) =>
  Promise.all(
    ["Start hour", "Start minute", "End hour", "End minute"].map((f) => app.driver.findElement(By.css(`input[aria-label="${f}"]`)).getAttribute("value")),
  );

/** The `sessions` rows of a title in the database file, by id. */
export const sessionRows = (db: string, title: string) => sqlite(db, `SELECT id, notes FROM sessions WHERE title = '${title}' ORDER BY id`);

/** The names of the items in the open editor's list of linked files. */
export const linkedNames = (app: App) =>
  app.driver.executeScript<string[]>(
    `return [...document.querySelectorAll("aside [title='Open file/folder']")].map((b) =>
       b.closest(".group").querySelector(".font-medium").textContent);`,
  );

/** The hours of a day in which a block of the title is drawn, and its column. */
export const blockHours = (app: App, day: number, title: string) =>
  app.driver.executeScript<Array<[number, number]>>(
    `return [...document.querySelectorAll('[data-session="' + arguments[1] + '"]')].flatMap((b) => {
       const q = b.parentElement.parentElement.querySelector('[data-quarter]');
       if (Number(q.dataset.day) !== arguments[0]) return [];
       return [[Number(q.dataset.hour), b.style.left === "50%" ? 1 : 0]];
     });`,
    day,
    title,
  );

export async function waitUntil(what: string, check: () => Promise<boolean>, ms = 20_000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Sizes the window so the grid's rows a road drags over stay in view, and waits for the calendar. */
export async function showCalendar(app: App) {
  await app.driver.manage().window().setRect({ width: 1280, height: 1000 });
  await waitUntil("the calendar", async () => (await bodyText(app)).includes("Today"));
}
