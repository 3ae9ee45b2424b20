// Page-side steps of the timeline panel for the end-to-end roads.
import { join } from "node:path";
import { By, type WebDriver, type WebElement } from "selenium-webdriver";
import { sqlite, type App } from "./app";

const literal = (text: string) => (text.includes("'") ? `"${text}"` : `'${text}'`);

export const button = (driver: WebDriver, text: string): Promise<WebElement> =>
  driver.findElement(By.xpath(`//button[normalize-space(.)=${literal(text)}]`));

export async function waitFor<T>(driver: WebDriver, what: string, script: string, ...args: unknown[]): Promise<T> {
  let last: unknown;
  await driver
    .wait(async () => {
      last = await driver.executeScript(script, ...args);
      return Boolean(last);
    }, 20_000)
    .catch((e) => {
      throw new Error(`waiting for ${what}: ${e}`);
    });
  return last as T;
}

/** Opens the collapsed panel by its bar. */
export async function expandPanel(driver: WebDriver) {
  const bar = await waitFor<WebElement>(
    driver,
    "the collapsed projects bar",
    "return [...document.querySelectorAll('[role=button]')].find((e) => e.textContent.startsWith('›Projects'))",
  );
  await bar.click();
  await waitFor(driver, "the expanded panel", "return document.querySelector('[aria-label=\"Collapse projects\"]')");
}

export async function createProject(driver: WebDriver, name: string) {
  await (await button(driver, "+ New")).click();
  const input = await driver.findElement(By.css("input[placeholder='Project name']"));
  await input.sendKeys(name);
  await (await button(driver, "Add")).click();
  await waitFor(driver, `the tab ${name}`, "return [...document.querySelectorAll('button[aria-pressed=true]')].some((b) => b.textContent === arguments[0])", name);
}

/** Sets a tab's colour input as the native picker does while it is dragged: one input event per colour. */
export async function dragColour(driver: WebDriver, project: string, colours: string[]) {
  await driver.executeScript(
    `const tab = [...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]);
     const input = tab.parentElement.querySelector('input[type=color]');
     const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     for (const c of arguments[1]) {
       set.call(input, c);
       input.dispatchEvent(new Event('input', { bubbles: true }));
     }`,
    project,
    colours,
  );
}

export const stripTitles = (driver: WebDriver): Promise<string[]> =>
  driver.executeScript(
    "return [...document.querySelectorAll('[data-milestone-id]')].map((e) => e.querySelector('.font-medium').textContent)",
  );

export const bubbles = (driver: WebDriver): Promise<[string, string][]> =>
  driver.executeScript("return [...document.querySelectorAll('[data-role]')].map((e) => [e.dataset.role, e.textContent])");

export function metadataDb(app: App) {
  return join(app.dirs.appConfig, "metadata.db");
}

export const rows = (app: App, query: string) => sqlite(metadataDb(app), query);
