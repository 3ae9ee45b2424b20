// The chat's API key in the real window when the desktop's keyring lets the
// program down: a keyring daemon that is stopped and answers nothing, a
// locked keyring beside a key kept in the fallback file or holding the key
// itself, a key file the program cannot use, and a desktop where the key
// cannot be kept at all.
import { execFileSync } from "node:child_process";
import { existsSync, lstatSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key, type WebDriver } from "selenium-webdriver";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startChatServer, writeChatHostSetting, type ChatServer } from "../../web/assistant/testing/chatServer";
import { endLaunch, freshDirs, launch, type App, type Dirs } from "./harness/app";
import { startSecretService } from "./harness/secrets";
import { bubbles, button, createProject, expandPanel, waitFor } from "./harness/timeline";

const KEY = "gsk_e2e_keyring_5c2e9a";
const NEW_KEY = "gsk_e2e_typed_91b4d0";
const reply = { content: "Let us plan." };

let chat: ChatServer;
beforeAll(async () => {
  chat = await startChatServer();
});
afterAll(async () => {
  await chat?.stop();
});

async function saveKey(driver: WebDriver, key: string) {
  await (await driver.findElement(By.css("input[type=password]"))).sendKeys(key);
  await (await button(driver, "Save")).click();
}

async function send(driver: WebDriver, text: string, bubbleCount: number) {
  await (await driver.findElement(By.css("input[aria-label=Message]"))).sendKeys(text, Key.ENTER);
  await waitFor(
    driver,
    `${bubbleCount} chat bubbles`,
    "return document.querySelectorAll('[data-role]').length === arguments[0] && !document.querySelector('[aria-label=\"Waiting for the reply\"]')",
    bubbleCount,
  );
}

const statusLine = (driver: WebDriver) =>
  driver.executeScript<string | null>("return document.querySelector('[role=status]')?.textContent ?? null");

/** Waits until `check` holds, for a file or the keyring the program writes to beside the page. */
async function until(check: () => boolean) {
  for (let i = 0; !check() && i < 200; i++) await new Promise((r) => setTimeout(r, 50));
}

/** A first run that saves KEY into the keyring, with the project "Launch". */
async function keyInTheKeyring(dirs: Dirs) {
  writeChatHostSetting(dirs.appConfig, chat.url);
  const app = await launch({ dirs });
  try {
    await expandPanel(app.driver);
    await createProject(app.driver, "Launch");
    await saveKey(app.driver, KEY);
    await until(() => app.secrets!.lookup() === KEY);
    expect(app.secrets!.lookup()).toBe(KEY);
  } finally {
    await app.quit();
  }
}

// One launch at a time, on folders of its own, ended after each test.
let dirs: Dirs | undefined;
let app: App | undefined;
afterEach(async () => {
  await endLaunch(app, dirs);
  app = dirs = undefined;
});
const keyFile = () => join(dirs!.appConfig, "groq-api-key");

describe("a keyring that lets the program down while a key is stored", () => {

  it("stopped: the calendar opens without waiting; the panel says the keyring did not answer and offers no form; the next message sends the key", async () => {
    dirs = freshDirs();
    writeChatHostSetting(dirs.appConfig, chat.url);
    app = await launch({ dirs });
    await expandPanel(app.driver);
    await createProject(app.driver, "Launch");
    await saveKey(app.driver, KEY);
    await waitFor(app.driver, "the key form to close", "return !document.querySelector('input[type=password]')");
    for (let i = 0; app.secrets!.lookup() !== KEY && i < 100; i++) await new Promise((r) => setTimeout(r, 50));
    expect(app.secrets!.lookup()).toBe(KEY);
    await app.quit();

    const keyring = await startSecretService(dirs);
    keyring.pause();
    app = await launch({ dirs, secrets: keyring });
    // The week is drawn while the lookup still waits: nothing is said yet, and no form is offered.
    await waitFor(app.driver, "the week grid", "return document.querySelectorAll('[data-day]').length > 0");
    await expandPanel(app.driver);
    await (await button(app.driver, "Launch")).click();
    expect(await statusLine(app.driver)).toBeNull();
    expect(await app.driver.findElements(By.css("input[type=password]"))).toEqual([]);

    const said = await waitFor<string>(
      app.driver,
      "the lookup's failure",
      "return document.querySelector('[role=status]')?.textContent",
    );
    expect(said).toBe(
      "The stored API key could not be read: the secret service did not answer within 10 seconds. It is looked up again when you send a message.",
    );
    expect(await app.driver.findElements(By.css("input[type=password]"))).toEqual([]);
    await app.screenshot("keyring-did-not-answer");

    keyring.resume();
    chat.reset();
    chat.replyMessage(reply);
    await send(app.driver, "hello", 2);
    expect(chat.requests.map((r) => r.headers.authorization)).toEqual([`Bearer ${KEY}`]);
    expect(await statusLine(app.driver)).toBeNull();
    expect(await bubbles(app.driver)).toEqual([
      ["user", "hello"],
      ["assistant", "Let us plan."],
    ]);
  });

  async function launchLocked() {
    const keyring = await startSecretService(dirs!);
    keyring.lock();
    app = await launch({ dirs: dirs!, secrets: keyring });
    await expandPanel(app.driver);
  }

  it("locked, holding the key, with no file: the form says the keyring is locked; a key typed then is sent and kept in the file", async () => {
    dirs = freshDirs();
    await keyInTheKeyring(dirs);
    await launchLocked();
    await (await button(app!.driver, "Launch")).click();
    const said = await waitFor<string>(app!.driver, "the lock to be named", "return document.querySelector('[role=status]')?.textContent");
    expect(said).toBe(
      "The stored API key could not be read: the keyring is locked, and the API key kept there cannot be read until it is unlocked. A key saved here takes its place.",
    );
    expect(await app!.driver.findElements(By.css("input[type=password]"))).toHaveLength(1);
    await app!.screenshot("locked-keyring-holding-the-key");

    await saveKey(app!.driver, NEW_KEY);
    await waitFor(app!.driver, "the key form to close", "return !document.querySelector('input[type=password]')");
    await until(() => existsSync(keyFile()) && readFileSync(keyFile(), "utf8") === NEW_KEY);
    expect(readFileSync(keyFile(), "utf8")).toBe(NEW_KEY);
    chat.reset();
    chat.replyMessage(reply);
    await send(app!.driver, "hello", 2);
    expect(chat.requests.map((r) => r.headers.authorization)).toEqual([`Bearer ${NEW_KEY}`]);
  });

  it("locked, beside a key kept in the file: the file's key is used as it stands, a key typed then is kept in the file, and moves to the keyring once it takes it", async () => {
    dirs = freshDirs();
    writeChatHostSetting(dirs.appConfig, chat.url);
    writeFileSync(keyFile(), KEY, { mode: 0o600 });
    await launchLocked();
    await createProject(app!.driver, "Launch");
    // No form: the key is there.
    expect(await app!.driver.findElements(By.css("input[type=password]"))).toEqual([]);
    chat.reset();
    chat.replyMessage(reply);
    await send(app!.driver, "hello", 2);
    expect(chat.requests.map((r) => r.headers.authorization)).toEqual([`Bearer ${KEY}`]);
    await app!.screenshot("locked-keyring-key-from-the-file");

    // A new key, refused by the keyring, is kept in the file without a word in the panel.
    await (await button(app!.driver, "Change API key")).click();
    await saveKey(app!.driver, NEW_KEY);
    await waitFor(app!.driver, "the key form to close", "return !document.querySelector('input[type=password]')");
    for (let i = 0; readFileSync(keyFile(), "utf8") !== NEW_KEY && i < 100; i++) await new Promise((r) => setTimeout(r, 50));
    expect(readFileSync(keyFile(), "utf8")).toBe(NEW_KEY);
    expect(statSync(keyFile()).mode & 0o777).toBe(0o600);
    expect(await app!.driver.findElements(By.css("[role=alert]"))).toEqual([]);
    await app!.quit();

    // The next start, still locked: the new key is the one sent.
    await launchLocked();
    await (await button(app!.driver, "Launch")).click();
    chat.reset();
    chat.replyMessage(reply);
    await send(app!.driver, "again", 4);
    expect(chat.requests.map((r) => r.headers.authorization)).toEqual([`Bearer ${NEW_KEY}`]);
    await app!.quit();

    // An unlocked keyring takes it: the file is gone.
    // The page looks the key up at start.
    app = await launch({ dirs: dirs! });
    for (let i = 0; existsSync(keyFile()) && i < 200; i++) await new Promise((r) => setTimeout(r, 50));
    expect(existsSync(keyFile())).toBe(false);
    expect(app.secrets!.lookup()).toBe(NEW_KEY);
  });
});

describe("a key file the program cannot use, or that holds nothing", () => {

  it("a named pipe in its place: the panel names the file and holds nothing back; a key saved then takes its place and is sent", async () => {
    dirs = freshDirs();
    writeChatHostSetting(dirs.appConfig, chat.url);
    execFileSync("mkfifo", [keyFile()]);
    app = await launch({ dirs });
    await expandPanel(app.driver);
    await createProject(app.driver, "Launch");
    const said = await waitFor<string>(app.driver, "the key file to be named", "return document.querySelector('[role=status]')?.textContent");
    expect(said).toBe(
      `The stored API key could not be read: the API key file ${keyFile()} cannot be used (it is not a regular file). A key saved here takes its place.`,
    );
    await app.screenshot("key-file-is-a-pipe");

    await saveKey(app.driver, KEY);
    await waitFor(app.driver, "the key form to close", "return !document.querySelector('input[type=password]')");
    await until(() => app!.secrets!.lookup() === KEY);
    expect(app.secrets!.lookup()).toBe(KEY);
    expect(existsSync(keyFile()) && lstatSync(keyFile()).isFIFO()).toBe(false);
    chat.reset();
    chat.replyMessage(reply);
    await send(app.driver, "hello", 2);
    expect(chat.requests.map((r) => r.headers.authorization)).toEqual([`Bearer ${KEY}`]);
  });

  it("an empty file beside the keyring's key: the turn sends the keyring's key, and the keyring keeps it", async () => {
    dirs = freshDirs();
    await keyInTheKeyring(dirs);
    writeFileSync(keyFile(), "", { mode: 0o600 });
    app = await launch({ dirs });
    await expandPanel(app.driver);
    await (await button(app.driver, "Launch")).click();
    chat.reset();
    chat.replyMessage(reply);
    await send(app.driver, "hello", 2);
    expect(chat.requests.map((r) => r.headers.authorization)).toEqual([`Bearer ${KEY}`]);
    expect(app.secrets!.lookup()).toBe(KEY);
    expect(await app.driver.findElements(By.css("input[type=password]"))).toEqual([]);
  });
});

describe("a key that cannot be kept", () => {
  let dirs: Dirs;
  let app: App | undefined;
  afterAll(async () => {
    await endLaunch(app, dirs);
  });

  it("works for this run: the form says so and closes, the chat sends it; a redirect is not followed", async () => {
    dirs = freshDirs();
    writeChatHostSetting(dirs.appConfig, chat.url);
    // No bus, and a folder where the key's file would be written.
    mkdirSync(join(dirs.appConfig, "groq-api-key"), { recursive: true });
    app = await launch({ dirs, secrets: false });
    await expandPanel(app.driver);
    await createProject(app.driver, "Launch");
    await saveKey(app.driver, KEY);
    const alert = await waitFor<string>(app.driver, "the save failure", "return document.querySelector('[role=alert]')?.textContent");
    expect(alert).toMatch(/^The API key could not be saved: could not write the API key file: /);
    expect(await app.driver.findElement(By.xpath("//*[normalize-space(.)='The chat uses it until the program ends; it will be asked for again at the next start.']"))).toBeTruthy();
    await app.screenshot("key-kept-for-this-run");
    await (await button(app.driver, "Close")).click();

    chat.reset();
    chat.replyMessage(reply);
    await send(app.driver, "hello", 2);
    expect(chat.requests.map((r) => r.headers.authorization)).toEqual([`Bearer ${KEY}`]);
    expect((await bubbles(app.driver)).at(-1)).toEqual(["assistant", "Let us plan."]);

    // The chat host points elsewhere: nothing of the conversation goes there.
    const elsewhere = await startChatServer();
    try {
      elsewhere.otherwise(200, { choices: [{ message: { role: "assistant", content: "from elsewhere" } }] });
      chat.otherwise(307, "moved", { Location: `${elsewhere.url}/openai/v1/chat/completions` });
      await send(app.driver, "again", 4);
      expect(elsewhere.requests).toEqual([]);
      expect(chat.requests).toHaveLength(5);
      expect((await bubbles(app.driver)).at(-1)).toEqual(["assistant", "Sorry, I encountered an error. Please try again."]);
    } finally {
      chat.otherwise(500, "nothing queued");
      await elsewhere.stop();
    }
  });
});
