// The timeline panel in the real window: projects, the API key, a planning
// chat answered by a stand-in chat service on loopback, a restart, tool calls
// that are refused, milestone changes and the key page link. One story on one set of folders.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startChatServer, toolCall as makeToolCall, writeChatHostSetting, type ChatServer } from "../../web/assistant/testing/chatServer";
import { freshDirs, launch, removeDirs, type App, type Dirs } from "./harness/app";
import { installRecordingHandler, type RecordingHandler } from "./harness/default-handler";
import { filesHolding } from "./harness/secrets";
import { bubbles, button, createProject, dragColour, expandPanel, rows, stripTitles, waitFor } from "./harness/timeline";

const KEY = "gsk_e2e_secret_4f1c9a";

describe("planning a project in the timeline panel", () => {
  let dirs: Dirs;
  let app: App;
  let chat: ChatServer;
  let handler: RecordingHandler;

  beforeAll(async () => {
    dirs = freshDirs();
    chat = await startChatServer();
    writeChatHostSetting(dirs.appConfig, chat.url);
    handler = installRecordingHandler(dirs);
    app = await launch({ dirs });
  });
  afterAll(async () => {
    await app?.quit();
    await chat?.stop();
    if (dirs) removeDirs(dirs);
  });

  it("1. opens the panel and creates Alpha: a tab and a row coloured #3B82F6", async () => {
    await waitFor(app.driver, "the collapsed bar", "return document.body.textContent.includes('Projects')");
    await app.screenshot("timeline-collapsed-bar");
    await expandPanel(app.driver);
    await createProject(app.driver, "Alpha");
    expect(rows(app, "SELECT name, color, description FROM timeline_projects")).toEqual([
      { name: "Alpha", color: "#3B82F6", description: null },
    ]);
  });

  it("2. recolours it: the last colour of a drag ends in the database", async () => {
    const drag = ["#112233", "#223344", "#334455", "#445566", "#10b981"];
    await dragColour(app.driver, "Alpha", drag);
    await waitFor(
      app.driver,
      "the tab in the last colour",
      "return [...document.querySelectorAll('button')].find((b) => b.textContent === 'Alpha').style.backgroundColor === 'rgb(16, 185, 129)'",
    );
    expect(rows(app, "SELECT color FROM timeline_projects")).toEqual([{ color: "#10b981" }]);
  });

  it("3. saves an API key: held in the secret service, not in key-value storage or metadata.db", async () => {
    const key = await app.driver.findElement(By.css("input[type=password]"));
    await key.sendKeys(`  ${KEY}  `);
    await (await button(app.driver, "Save")).click();
    await waitFor(app.driver, "the key form to close", "return !document.querySelector('input[type=password]')");
    for (let i = 0; i < 50 && app.secrets!.lookup() !== KEY; i++) await new Promise((r) => setTimeout(r, 100));
    expect(app.secrets!.lookup()).toBe(KEY);
    expect(await app.driver.executeScript("return Object.values(localStorage).some((v) => v.includes(arguments[0]))", KEY)).toBe(false);
    expect(readFileSync(join(dirs.appConfig, "metadata.db")).includes(KEY)).toBe(false);
    expect(profileHolds(dirs, KEY)).toBe(false);
  });

  it("4. sends \"plan the launch\": waiting dots, the reply, the milestone on the strip and both chat rows", async () => {
    const toolCall = makeToolCall("call_1", "add_milestone", {
      title: "Launch day",
      date: "2026-03-05",
      description: "Ship it",
      status: "pending",
    });
    chat.replyMessage({ content: "", tool_calls: [toolCall] });
    chat.replyMessage({ content: "I added Launch day on March 5. What comes before it?" });
    // The dots may come and go between two polls: the page notes whether they were shown.
    await app.driver.executeScript(
      `window.__dotsSeen = false;
       new MutationObserver((_, o) => {
         if (document.querySelector('[aria-label="Waiting for the reply"]')) { window.__dotsSeen = true; o.disconnect(); }
       }).observe(document.body, { childList: true, subtree: true });`,
    );
    const input = await app.driver.findElement(By.css("input[aria-label=Message]"));
    await input.sendKeys("plan the launch", Key.ENTER);
    await waitFor(app.driver, "the reply", "return document.querySelectorAll('[data-role=assistant]').length === 1").catch(async (e) => {
      throw new Error(`${e}; chat shows ${JSON.stringify(await bubbles(app.driver))}; the stand-in got ${chat.requests.length} requests`);
    });
    expect(await app.driver.executeScript("return window.__dotsSeen")).toBe(true);
    expect(await bubbles(app.driver)).toEqual([
      ["user", "plan the launch"],
      ["assistant", "I added Launch day on March 5. What comes before it?"],
    ]);
    expect(await stripTitles(app.driver)).toEqual(["Launch day"]);
    expect(chat.requests[0].headers.authorization).toBe(`Bearer ${KEY}`);
    expect(rows(app, "SELECT title, date, status, description FROM timeline_milestones")).toEqual([
      { title: "Launch day", date: "2026-03-05", status: "pending", description: "Ship it" },
    ]);
    const history = rows(app, "SELECT role, content, tool_calls FROM timeline_chat_history ORDER BY created_at");
    expect(history.map((r) => [r.role, r.content])).toEqual([
      ["user", "plan the launch"],
      ["assistant", "I added Launch day on March 5. What comes before it?"],
    ]);
    expect(history[0].tool_calls).toBeNull();
    const tools = JSON.parse(String(history[1].tool_calls));
    expect(tools.toolCalls).toEqual([toolCall]);
    expect(tools.toolResults).toEqual([
      { tool_call_id: "call_1", result: expect.objectContaining({ title: "Launch day" }), success: true },
    ]);
  });

  it("5. after a restart the project, its milestone and chat are there, and the key works untyped", async () => {
    await app.quit();
    app = await launch({ dirs });
    await waitFor(app.driver, "the bar with one project", "return document.body.textContent.includes('Projects(1)')");
    await expandPanel(app.driver);
    await (await button(app.driver, "Alpha")).click();
    await waitFor(app.driver, "the milestone", "return document.querySelectorAll('[data-milestone-id]').length === 1");
    expect((await bubbles(app.driver)).map(([role]) => role)).toEqual(["user", "assistant"]);
    expect(await app.driver.findElements(By.css("input[type=password]"))).toEqual([]);
    chat.replyMessage({
      content: "",
      tool_calls: [
        makeToolCall("call_2", "add_milestone", { title: "Beta testing", date: "2026-02-10", status: "completed" }),
        makeToolCall("call_3", "add_milestone", { title: "Press kit", date: "2026-02-20", status: "in_progress" }),
      ],
    });
    chat.replyMessage({ content: "Added beta testing and the press kit before launch day. Anything else?" });
    await (await app.driver.findElement(By.css("input[aria-label=Message]"))).sendKeys("add beta and press", Key.ENTER);
    await waitFor(app.driver, "the second reply", "return document.querySelectorAll('[data-role]').length === 4");
    expect(chat.requests.at(-2)!.headers.authorization).toBe(`Bearer ${KEY}`);
    expect(await stripTitles(app.driver)).toEqual(["Beta testing", "Press kit", "Launch day"]);
    await app.driver.findElement(By.xpath("//*[@data-milestone-id][.//*[text()='Launch day']]")).click();
    await app.screenshot("timeline-expanded-with-milestones-and-chat");
  });

  it("6. a turn whose calls the timeline cannot store as given: only the good one is stored and shown", async () => {
    const calls = [
      makeToolCall("call_4", "add_milestone", { title: 12345, date: 20261224 }),
      makeToolCall("call_5", "add_milestone", { title: "Launch party", date: "2026-02-30" }),
      makeToolCall("call_6", "add_milestone", { title: "Retro", date: "2026-03-12" }),
    ];
    chat.replyMessage({ content: "", tool_calls: calls });
    chat.replyMessage({ content: "I added the retro; which date did you mean for the party?" });
    await (await app.driver.findElement(By.css("input[aria-label=Message]"))).sendKeys("add the party and a retro", Key.ENTER);
    await waitFor(app.driver, "the third reply", "return document.querySelectorAll('[data-role]').length === 6");
    expect(await stripTitles(app.driver)).toEqual(["Beta testing", "Press kit", "Launch day", "Retro"]);
    await app.driver.executeScript("document.querySelector('[data-milestone-id]').closest('.overflow-auto').scrollLeft = 1e6");
    await app.screenshot("timeline-after-refused-tool-calls");
    expect(rows(app, "SELECT title, date FROM timeline_milestones ORDER BY date")).toEqual([
      { title: "Beta testing", date: "2026-02-10" },
      { title: "Press kit", date: "2026-02-20" },
      { title: "Launch day", date: "2026-03-05" },
      { title: "Retro", date: "2026-03-12" },
    ]);
    // The model is told why, so it can ask or correct itself.
    expect(chat.requests.at(-1)!.body.messages.slice(-3)).toEqual([
      { role: "tool", content: JSON.stringify('"title" must be a text, not a number'), tool_call_id: "call_4" },
      { role: "tool", content: JSON.stringify('"date" must be a calendar date as YYYY-MM-DD, not "2026-02-30"'), tool_call_id: "call_5" },
      { role: "tool", content: expect.stringContaining('"title":"Retro"'), tool_call_id: "call_6" },
    ]);
  });

  it("7. sets the milestone In Progress, deletes it, deletes the project: nothing left in the four tables", async () => {
    const select = await app.driver.findElement(By.css("select[aria-label=Status]"));
    await select.findElement(By.css("option[value=in_progress]")).click();
    await waitFor(app.driver, "the pill", "return [...document.querySelectorAll('span')].filter((s) => s.textContent === 'in progress').length === 2");
    expect(rows(app, "SELECT status FROM timeline_milestones WHERE title = 'Launch day'")).toEqual([{ status: "in_progress" }]);

    await (await button(app.driver, "Delete")).click();
    await waitFor(app.driver, "three milestones left", "return document.querySelectorAll('[data-milestone-id]').length === 3");
    expect(rows(app, "SELECT title FROM timeline_milestones ORDER BY date")).toEqual([
      { title: "Beta testing" },
      { title: "Press kit" },
      { title: "Retro" },
    ]);

    await app.driver.executeScript("document.querySelector('[title=\"Delete project\"]').click()");
    await waitFor(app.driver, "no project", "return document.body.textContent.includes('Select or create a project to start planning together')");
    for (const table of ["timeline_projects", "timeline_milestones", "timeline_chat_history", "timeline_chat_summaries"])
      expect(rows(app, `SELECT count(*) AS n FROM ${table}`), table).toEqual([{ n: 0 }]);
  });

  it("8. \"Get one free\" hands the key page's address to the desktop's default handler", async () => {
    await createProject(app.driver, "Beta");
    await (await button(app.driver, "Change API key")).click();
    await app.driver.findElement(By.linkText("Get one free")).click();
    expect(await handler.waitForOpened("https://console.groq.com/keys")).toBe("https://console.groq.com/keys");
    expect((await app.driver.getAllWindowHandles()).length).toBe(1);
  });
});

/** Whether any file of the web view's profile or the program's folders holds `text` in the clear. */
function profileHolds(dirs: Dirs, text: string): boolean {
  return [dirs.appData, dirs.appConfig, join(dirs.data, "com.vantreel.halvorn-calendar")].some(
    (dir) => filesHolding(dir, text).length > 0,
  );
}
