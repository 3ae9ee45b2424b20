// A settings file that is there but cannot be used (a missing brace, a folder
// in its place, a host the page could not use as written): the key and the conversation go nowhere, and the panel says
// that the settings file is the cause, naming it.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startChatServer, type ChatServer } from "../../web/assistant/testing/chatServer";
import { freshDirs, launch, removeDirs, type Dirs } from "./harness/app";
import { bubbles, button, createProject, expandPanel, waitFor } from "./harness/timeline";

let chat: ChatServer;
beforeAll(async () => {
  chat = await startChatServer();
});
afterAll(async () => {
  await chat?.stop();
});

describe("a settings file that cannot be used", () => {
  it.each([
    ["a missing brace", (file: string) => writeFileSync(file, `{"chat_host": "${chat.url}"`), "it is not a JSON object", "settings-file-not-json"],
    ["a folder in its place", (file: string) => mkdirSync(file), "it is a folder", null],
    // The part before the NUL is the stand-in service: nothing may reach it.
    ["a host cut short by a NUL", (file: string) => writeFileSync(file, `{"chat_host": "${chat.url}\\u0000.llm.example.org"}`), "it holds a NUL character", null],
  ])("%s: a turn sends nothing and the panel names the file", async (_, make, why, shot) => {
    const dirs: Dirs = freshDirs();
    mkdirSync(dirs.appConfig, { recursive: true });
    const file = join(dirs.appConfig, "settings.json");
    make(file);
    const app = await launch({ dirs });
    try {
      await expandPanel(app.driver);
      await createProject(app.driver, "Launch");
      await (await app.driver.findElement(By.css("input[type=password]"))).sendKeys("gsk_e2e_settings_2f7a11");
      await (await button(app.driver, "Save")).click();
      chat.reset();
      chat.replyMessage({ content: "should not be asked" });
      await (await app.driver.findElement(By.css("input[aria-label=Message]"))).sendKeys("hello", Key.ENTER);
      await waitFor(app.driver, "the reply", "return document.querySelectorAll('[data-role=assistant]').length === 1");
      expect(await bubbles(app.driver)).toEqual([
        ["user", "hello"],
        [
          "assistant",
          `Sorry, I could not send your message. The chat service's host is not known: the settings file ${file} cannot be used (${why}); mend or remove it and start the program again.`,
        ],
      ]);
      expect(chat.requests).toEqual([]);
      expect(app.output()).toContain(
        `halvorn: ignoring the chat host in ${file} (${why}); the chat sends nothing until the file is mended\n`,
      );
      if (shot) await app.screenshot(shot);
    } finally {
      await app.quit();
      removeDirs(dirs);
    }
  });
});
