// The planning chat in the real window when the service answers oddly: a
// reply sent as a list of parts, and a turn that breaks off after its tool
// stored a milestone, followed by the retry the apology asks for.
import { By, Key } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startChatServer, toolCall, writeChatHostSetting, type ChatServer } from "../../web/assistant/testing/chatServer";
import { freshDirs, launch, removeDirs, type App, type Dirs } from "./harness/app";
import { bubbles, button, createProject, expandPanel, rows, stripTitles, waitFor } from "./harness/timeline";

const APOLOGY = "Sorry, I encountered an error. Please try again.";

describe("the planning chat with a service that answers oddly", () => {
  let dirs: Dirs;
  let app: App;
  let chat: ChatServer;

  beforeAll(async () => {
    dirs = freshDirs();
    chat = await startChatServer();
    writeChatHostSetting(dirs.appConfig, chat.url);
    app = await launch({ dirs });
    await expandPanel(app.driver);
    await createProject(app.driver, "Launch");
    await (await app.driver.findElement(By.css("input[type=password]"))).sendKeys("gsk_e2e_parts");
    await (await button(app.driver, "Save")).click();
    await waitFor(app.driver, "the key form to close", "return !document.querySelector('input[type=password]')");
  });
  afterAll(async () => {
    await app?.quit();
    await chat?.stop();
    if (dirs) removeDirs(dirs);
  });

  async function send(text: string, bubbleCount: number) {
    await (await app.driver.findElement(By.css("input[aria-label=Message]"))).sendKeys(text, Key.ENTER);
    await waitFor(
      app.driver,
      `${bubbleCount} chat bubbles`,
      "return document.querySelectorAll('[data-role]').length === arguments[0] && !document.querySelector('[aria-label=\"Waiting for the reply\"]')",
      bubbleCount,
    );
  }

  it("a reply of text parts shows as its text, wrapped in its bubble, and the calendar stays", async () => {
    const long = "https://example.com/" + "a".repeat(120);
    chat.replyMessage({ content: [{ type: "text", text: `Sure, let us plan. See ${long}` }] });
    await send("hello", 2);
    expect(await bubbles(app.driver)).toEqual([
      ["user", "hello"],
      ["assistant", `Sure, let us plan. See ${long}`],
    ]);
    expect(
      await app.driver.executeScript(
        "const b = document.querySelector('[data-role=assistant]'); return b.scrollWidth <= b.clientWidth",
      ),
    ).toBe(true);
    // The week grid is still drawn beside the chat.
    expect(await app.driver.executeScript("return document.querySelectorAll('[data-day]').length")).toBeGreaterThan(0);
    expect(rows(app, "SELECT content FROM timeline_chat_history WHERE role = 'assistant'")).toEqual([
      { content: `Sure, let us plan. See ${long}` },
    ]);
    await app.screenshot("chat-reply-of-parts");
  });

  it("a turn that fails after its tool stored a milestone shows it on the strip and says so; the retry's request carries it", async () => {
    const add = toolCall("call_k", "add_milestone", { title: "Kickoff", date: "2026-12-21" });
    chat.replyMessage({ content: "", tool_calls: [add] });
    for (let i = 0; i < 4; i++) chat.reply(503, "overloaded");
    await send("add a kickoff on December 21", 4);
    const said = `${APOLOGY} Before the error I had already added "Kickoff" on 2026-12-21.`;
    expect((await bubbles(app.driver)).at(-1)).toEqual(["assistant", said]);
    await waitFor(app.driver, "Kickoff on the strip", "return document.querySelectorAll('[data-milestone-id]').length === 1");
    expect(await stripTitles(app.driver)).toEqual(["Kickoff"]);
    await app.screenshot("chat-after-a-failed-turn");

    chat.replyMessage({ content: "Kickoff is already on December 21. What comes next?" });
    await send("try again", 6);
    const sent = chat.requests.at(-1)!.body.messages;
    expect(sent.slice(-2)).toEqual([
      { role: "assistant", content: said },
      { role: "user", content: "try again" },
    ]);
    expect(sent[0].content).toContain('"Kickoff" - 2026-12-21 [pending]');
    expect(rows(app, "SELECT title FROM timeline_milestones")).toEqual([{ title: "Kickoff" }]);
  });
});
