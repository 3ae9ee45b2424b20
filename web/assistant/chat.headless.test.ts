// @vitest-environment node
// Whole chat turns: the stand-in service on loopback, the real host behind the
// tools, and the chat host setting read by the host from its settings file.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { headlessAvailable } from "../bridge/testing/headless";
import { captureConsole, startedStorageOnHost } from "../storage/testkit";
import type { TimelineMilestone } from "../storage/types";
import { EMPTY_REPLY, NO_CHANGES } from "./reply";
import { startChatServer, toolCall, writeChatHostSetting, type ChatServer } from "./testing/chatServer";

const available = headlessAvailable();

let out: ReturnType<typeof captureConsole>;
beforeEach(() => {
  out = captureConsole();
});
afterEach(() => out.restore());

describe.skipIf(!available)("a planning chat turn", () => {
  const ctx = startedStorageOnHost({ env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" } });
  let chat: ChatServer;
  let assistant: typeof import("./index");
  let projectId: string;
  let kickOff: TimelineMilestone;

  beforeAll(async () => {
    chat = await startChatServer();
    writeChatHostSetting(ctx.host.dirs.appConfig, chat.url);
    assistant = await import("./index");
    await assistant.loadAssistantSettings();
    assistant.setGroqApiKey("gsk_turn");
    await assistant.whenGroqApiKeySaved();
  });
  afterAll(async () => {
    await chat?.stop();
  });
  beforeEach(async () => {
    chat.reset();
    projectId = (await ctx.storage.createTimelineProject("Launch")).id;
    kickOff = await ctx.storage.createTimelineMilestone(projectId, "Kick-off", "2026-03-01");
  });

  const history = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ role: i % 2 ? "assistant" : "user", content: `message ${i + 1}` }));
  const turn = (userText: string, past = history(0), summaries: string[] = []) =>
    assistant.runTimelineChat(projectId, "Launch", userText, past, [kickOff], summaries);

  it("sends the prompt, the last four history entries and the message; a plain reply ends the turn", async () => {
    chat.replyMessage({ content: "Sounds good. When do you want to launch?" });
    const result = await turn("Let's plan", history(10), ["Earlier we talked."]);

    expect(chat.requests).toHaveLength(1);
    expect(chat.requests[0].headers.authorization).toBe("Bearer gsk_turn");
    const sent = chat.requests[0].body.messages;
    expect(sent).toEqual([
      { role: "system", content: assistant.buildTimelineSystemPrompt("Launch", [kickOff], ["Earlier we talked."]) },
      ...history(10).slice(6),
      { role: "user", content: "Let's plan" },
    ]);
    expect(result).toEqual({
      response: "Sounds good. When do you want to launch?",
      toolCalls: [],
      toolResults: [],
      updatedMilestones: await ctx.storage.getTimelineMilestones(projectId),
    });
  });

  it("an empty history sends two messages; an empty tool_calls list and a null content count as the reply", async () => {
    chat.replyMessage({ content: null, tool_calls: [] });
    const result = await turn("Hi");
    expect(chat.requests[0].body.messages.map((m: { role: string }) => m.role)).toEqual(["system", "user"]);
    expect(result.response).toBe(EMPTY_REPLY);
    expect(result.toolCalls).toEqual([]);
  });

  it("three rounds of tool calls: every call applied, results sent back, no fourth request, empty reply", async () => {
    const add = toolCall("call_1", "add_milestone", { title: "Beta", date: "2026-04-01", status: "in_progress" });
    const get = toolCall("call_2", "get_timeline", {});
    const update = toolCall("call_3", "update_milestone", { milestone_id: kickOff.id, status: "completed" });
    const remove = toolCall("call_4", "delete_milestone", { milestone_id: "not-here" });
    chat.replyMessage({ content: "Adding it.", tool_calls: [add, get] });
    chat.replyMessage({ tool_calls: [update] });
    chat.replyMessage({ content: "", tool_calls: [remove] });
    chat.replyMessage({ content: "never asked for" });

    const result = await turn("Add a beta on April 1st and close the kick-off");

    expect(chat.requests).toHaveLength(3);
    // The model said nothing: the reply says what the calls stored (the refused deletion stored nothing).
    expect(result.response).toBe('Added "Beta" on 2026-04-01; updated "Kick-off" (status "completed").');
    expect(result.toolCalls).toEqual([add, get, update, remove]);
    expect(result.toolResults.map((r) => [r.tool_call_id, r.success])).toEqual([
      ["call_1", true],
      ["call_2", true],
      ["call_3", true],
      ["call_4", false],
    ]);
    expect(result.toolResults.map((r) => Object.keys(r))).toEqual(Array(4).fill(["tool_call_id", "result", "success"]));
    const after = await ctx.storage.getTimelineMilestones(projectId);
    expect(result.updatedMilestones).toEqual(after);
    expect(after.map((m) => [m.title, m.status])).toEqual([
      ["Kick-off", "completed"],
      ["Beta", "in_progress"],
    ]);

    // Each request repeats the start and adds the earlier rounds' assistant and tool messages.
    const [, second, third] = chat.requests.map((r) => r.body.messages);
    expect(second.slice(2)).toEqual([
      { role: "assistant", content: "Adding it.", tool_calls: [add, get] },
      { role: "tool", content: JSON.stringify(result.toolResults[0].result), tool_call_id: "call_1" },
      { role: "tool", content: JSON.stringify(result.toolResults[1].result), tool_call_id: "call_2" },
    ]);
    expect(third.slice(0, 5)).toEqual(second);
    expect(third.slice(5)).toEqual([
      { role: "assistant", content: "", tool_calls: [update] },
      { role: "tool", content: '{"updated":true,"milestone_id":"' + kickOff.id + '"}', tool_call_id: "call_3" },
    ]);
  });

  it("a call whose arguments are not JSON fails alone; the turn goes on and reports the earlier call's change", async () => {
    const good = toolCall("call_a", "add_milestone", { title: "Docs", date: "2026-05-01" });
    const cut = toolCall("call_b", "add_milestone", '{"title": "Cut off", "date": "2026-0');
    chat.replyMessage({ tool_calls: [good, cut] });
    chat.replyMessage({ content: "I added Docs; the second one failed." });

    const result = await turn("Add docs and a release");

    expect(result.response).toBe("I added Docs; the second one failed.");
    expect(result.toolResults.map((r) => r.success)).toEqual([true, false]);
    expect(result.toolResults[1].result).toMatch(/^Arguments are not JSON text: SyntaxError/);
    expect(chat.requests[1].body.messages.at(-1)).toEqual({
      role: "tool",
      content: JSON.stringify(result.toolResults[1].result),
      tool_call_id: "call_b",
    });
    expect(result.updatedMilestones.map((m) => m.title)).toEqual(["Kick-off", "Docs"]);
  });

  it("refused calls among good ones each send their reason back; the turn goes on and shows only what was stored", async () => {
    const calls = [
      toolCall("call_1", "add_milestone", { title: 12345, date: 20261224 }),
      toolCall("call_2", "add_milestone", { title: "Beta", date: "2026-04-01" }),
      toolCall("call_3", "add_milestone", { title: "Party", date: "2026-02-30" }),
      toolCall("call_4", "update_milestone", { milestone_id: kickOff.id, title: " " }),
      toolCall("call_5", "update_milestone", { milestone_id: kickOff.id, status: "completed" }),
    ];
    chat.replyMessage({ tool_calls: calls });
    chat.replyMessage({ content: "Beta is in; which date did you mean for the party?" });

    const result = await turn("Add beta and the party, close the kick-off");

    expect(result.response).toBe("Beta is in; which date did you mean for the party?");
    expect(result.toolResults.map((r) => [r.tool_call_id, r.success])).toEqual([
      ["call_1", false],
      ["call_2", true],
      ["call_3", false],
      ["call_4", false],
      ["call_5", true],
    ]);
    expect(chat.requests[1].body.messages.slice(-5)).toEqual(
      result.toolResults.map((r) => ({ role: "tool", content: JSON.stringify(r.result), tool_call_id: r.tool_call_id })),
    );
    expect(result.updatedMilestones.map((m) => [m.title, m.date, m.status])).toEqual([
      ["Kick-off", "2026-03-01", "completed"],
      ["Beta", "2026-04-01", "pending"],
    ]);
  });

  // The reply is shown as a text and stored as one; read back from the
  // database it is what was shown.
  it.each([
    ["a text", "Sure.", "Sure."],
    ["a list of text parts", [{ type: "text", text: "Sure, let us plan." }], "Sure, let us plan."],
    [
      "parts among others",
      [{ type: "text", text: "One." }, { type: "image_url", image_url: { url: "x" } }, { type: "text", text: "Two." }],
      "One.\nTwo.",
    ],
    ["a list without text parts", [{ type: "refusal", refusal: "No." }], '[{"type":"refusal","refusal":"No."}]'],
    ["an object", { text: "hi" }, '{"text":"hi"}'],
    ["a number", 42, "42"],
    ["a real number", 2.5, "2.5"],
    ["a boolean", false, "false"],
    ["null", null, EMPTY_REPLY],
    ["missing", undefined, EMPTY_REPLY],
    ["an empty text", "", EMPTY_REPLY],
    ["blanks", " \n ", EMPTY_REPLY],
    ["an empty list", [], EMPTY_REPLY],
  ])("a reply whose content is %s is shown and stored as %j", async (_, content, text) => {
    chat.replyMessage(content === undefined ? {} : { content });
    const result = await turn("Hi");
    expect(result.response).toBe(text);
    await ctx.storage.addTimelineChatMessage(projectId, "assistant", result.response);
    expect((await ctx.storage.getTimelineChatHistory(projectId, 1)).map((m) => m.content)).toEqual([text]);
  });

  it.each([
    [
      "after calls that stored, says what they stored",
      [toolCall("c1", "add_milestone", { title: "Kickoff", date: "2026-12-21" }), toolCall("c2", "get_timeline", {})],
      'Added "Kickoff" on 2026-12-21.',
    ],
    [
      "names what was changed or deleted by its title",
      [toolCall("c1", "update_milestone", { milestone_id: "KICK", title: "Start" }), toolCall("c2", "delete_milestone", { milestone_id: "KICK" })],
      'Updated "Kick-off" (title "Start"); deleted "Start".',
    ],
    [
      "after calls that stored nothing, says so",
      [toolCall("c1", "get_timeline", {}), toolCall("c2", "add_milestone", { title: "Party", date: "2026-02-30" })],
      NO_CHANGES,
    ],
  ])("an empty reply %s", async (_, calls, text) => {
    const withIds = JSON.parse(JSON.stringify(calls).replaceAll("KICK", kickOff.id));
    chat.replyMessage({ tool_calls: withIds });
    chat.replyMessage({ content: null });
    expect((await turn("Go")).response).toBe(text);
  });

  // Results come in the order of the calls; ids are the service's and may be
  // empty or come again in a later round.
  const update = (id: string) => toolCall(id, "update_milestone", { milestone_id: "KICK", status: "completed" });
  const add = (id: string) => toolCall(id, "add_milestone", { title: "Beta", date: "2026-04-01" });
  const remove = (id: string) => toolCall(id, "delete_milestone", { milestone_id: "KICK" });
  const everyChange = 'Updated "Kick-off" (status "completed"); added "Beta" on 2026-04-01; deleted "Kick-off".';
  it.each([
    ["distinct ids", [[update("c1"), add("c2")], [remove("c3")]], everyChange],
    ["empty ids", [[update(""), add("")], [remove("")]], everyChange],
    ["ids used again in the next round", [[update("call_0"), add("call_1")], [remove("call_0")]], everyChange],
    ["one id for every call", [[update("x"), add("x")], [remove("x")]], everyChange],
  ])("the sentence names each stored change once, in order, with %s", async (_, rounds, text) => {
    for (const calls of rounds) chat.replyMessage({ tool_calls: JSON.parse(JSON.stringify(calls).replaceAll("KICK", kickOff.id)) });
    chat.replyMessage({ content: null });
    expect((await turn("Go")).response).toBe(text);
  });

  const long = "x".repeat(3000);
  it.each([
    [
      "keys that are no column beside status",
      { status: "blocked", project_id: "elsewhere", created_at: "2020-01-01", colour: "red", priority: "high", id: "other" },
      'Updated "Kick-off" (status "blocked").',
      { status: "blocked" },
    ],
    ["only keys that are no column", { priority: "high" }, 'Updated "Kick-off".', {}],
    ["a position", { position: 3, title: "Start" }, 'Updated "Kick-off" (title "Start", position 3).', { position: 3, title: "Start" }],
    [
      "texts with line breaks and quotes",
      { description: 'Line1\nLine2 "quoted"' },
      'Updated "Kick-off" (description "Line1 Line2 "quoted"").',
      { description: 'Line1\nLine2 "quoted"' },
    ],
    ["a very long text", { description: long }, `Updated "Kick-off" (description "${"x".repeat(59)}…").`, { description: long }],
  ])("an update with %s is named by what the row changed", async (_, args, text, stored) => {
    const before = await ctx.storage.getTimelineMilestone(kickOff.id);
    chat.replyMessage({ tool_calls: [toolCall("c1", "update_milestone", { milestone_id: kickOff.id, ...args })] });
    chat.replyMessage({ content: null });
    expect((await turn("Go")).response).toBe(text);
    const { updated_at: _was, ...rest } = before!;
    const { updated_at: _now, ...after } = (await ctx.storage.getTimelineMilestone(kickOff.id))!;
    expect(after).toEqual({ ...rest, ...stored });
  });

  // The tools' changes stay; the error says what they were, so the panel can tell the user and the model.
  it.each([
    ["every model answering 503", () => [0, 1, 2, 3].forEach(() => chat.reply(503, "overloaded")), "Groq API error: 503 - overloaded"],
    ["a success that is not JSON", () => [0, 1, 2, 3].forEach(() => chat.reply(200, "{\"choices\": [")), "JSON"],
    ["no choices", () => chat.reply(200, { choices: [] }), "The chat service's answer holds no message"],
  ])("a turn that fails after its tools stored something, on %s, rejects with what they stored", async (_, fail, message) => {
    const add = toolCall("call_k", "add_milestone", { title: "Kickoff", date: "2026-12-21" });
    chat.replyMessage({ tool_calls: [add] });
    fail();
    const error = await turn("Add a kickoff").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(assistant.TimelineChatError);
    expect((error as Error).message).toContain(message);
    expect(error).toMatchObject({
      changes: 'added "Kickoff" on 2026-12-21',
      toolCalls: [add],
      toolResults: [{ tool_call_id: "call_k", success: true, result: expect.objectContaining({ title: "Kickoff" }) }],
    });
    expect((await ctx.storage.getTimelineMilestones(projectId)).map((m) => m.title)).toEqual(["Kick-off", "Kickoff"]);
  });

  it("rejects when every model fails or the answer holds no message, keeping what tools already changed", async () => {
    chat.replyMessage({ tool_calls: [toolCall("call_x", "add_milestone", { title: "Kept", date: "2026-06-01" })] });
    for (let i = 0; i < 4; i++) chat.reply(503, "overloaded");
    await expect(turn("go")).rejects.toThrow("Groq API error: 503 - overloaded");
    expect((await ctx.storage.getTimelineMilestones(projectId)).map((m) => m.title)).toContain("Kept");

    chat.reply(200, { choices: [] });
    // Nothing ran: the plain error, for the plain apology.
    const untouched = await turn("go").catch((e: unknown) => e);
    expect(untouched).not.toBeInstanceOf(assistant.TimelineChatError);
    expect(untouched).toEqual(new Error("The chat service's answer holds no message"));
    chat.reply(200, { id: "x" });
    await expect(turn("go")).rejects.toThrow("The chat service's answer holds no message");
  });
});
