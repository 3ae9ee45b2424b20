// @vitest-environment node
// The client against a stand-in service on loopback: real requests, real answers.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installRecordingBridge, type RecordingBridge } from "../bridge/testing/recording";
import { captureConsole } from "../storage/testkit";
import { callGroqWithFallback, GROQ_MODELS, TIMELINE_TOOLS } from "./client";
import { ApiKeyError, ChatHostError, loadAssistantSettings } from "./settings";
import { startChatServer, type ChatServer } from "./testing/chatServer";

let chat: ChatServer;
let bridge: RecordingBridge;
let key = "gsk_test_key";
let out: ReturnType<typeof captureConsole>;
// The host's two settings commands, answered from the stand-in and `key`.
const hostCommands = (cmd: string) => (cmd === "chat_host" ? chat.url : cmd === "load_api_key" ? key : null);

beforeAll(async () => {
  chat = await startChatServer();
  bridge = installRecordingBridge(hostCommands);
});
afterAll(async () => {
  bridge.uninstall();
  await chat.stop();
});
beforeEach(async () => {
  key = "gsk_test_key";
  await loadAssistantSettings();
  chat.requests.length = 0;
  out = captureConsole();
});
afterEach(() => out.restore());

const messages = [
  { role: "system", content: "You plan." },
  { role: "user", content: "Hi" },
];
const ok = { choices: [{ message: { role: "assistant", content: "Hello" } }] };

describe("callGroqWithFallback", () => {
  it("posts the body with its keys in order, the bearer key and the JSON type to the fixed path", async () => {
    chat.reply(200, ok);
    await expect(callGroqWithFallback(messages)).resolves.toEqual(ok);

    expect(chat.requests).toHaveLength(1);
    const [request] = chat.requests;
    expect(request.method).toBe("POST");
    expect(request.path).toBe("/openai/v1/chat/completions");
    expect(request.headers.authorization).toBe("Bearer gsk_test_key");
    expect(request.headers["content-type"]).toBe("application/json");
    expect(Object.keys(request.body)).toEqual(["model", "messages", "temperature", "max_tokens", "tools", "tool_choice"]);
    expect(request.body).toEqual({
      model: "llama-3.3-70b-versatile",
      messages,
      temperature: 0.7,
      max_tokens: 1024,
      tools: TIMELINE_TOOLS,
      tool_choice: "auto",
    });
    expect(out.texts()).toEqual([]);
  });

  it("leaves the tools out when asked to, and sends an empty bearer when no key is stored", async () => {
    key = "";
    await loadAssistantSettings();
    chat.reply(200, ok);
    await callGroqWithFallback(messages, false);
    // The page sends "Bearer "; fetch trims the trailing blank of a header value on the wire.
    expect(chat.requests[0].headers.authorization).toBe("Bearer");
    expect(Object.keys(chat.requests[0].body)).toEqual(["model", "messages", "temperature", "max_tokens"]);
  });

  it("offers the four tools with their parameters in order", () => {
    expect(TIMELINE_TOOLS.map((t) => Object.keys(t))).toEqual(Array(4).fill(["type", "function"]));
    const shape = TIMELINE_TOOLS.map(({ function: f }) => [
      f.name,
      Object.keys(f),
      Object.entries(f.parameters.properties as Record<string, object>).map(([name, p]) => [name, Object.keys(p)]),
      f.parameters.required,
    ]);
    const plain = ["type", "description"];
    const status = ["type", "enum", "description"];
    const keys = ["name", "description", "parameters"];
    expect(shape).toEqual([
      ["add_milestone", keys, [["title", plain], ["date", plain], ["description", plain], ["status", status]], ["title", "date"]],
      [
        "update_milestone",
        keys,
        [
          ["milestone_id", plain],
          ["title", plain],
          ["date", plain],
          ["description", plain],
          ["status", status],
          ["agent_task", plain],
          ["agent_delivery", plain],
          ["agent_todo", plain],
        ],
        ["milestone_id"],
      ],
      ["delete_milestone", keys, [["milestone_id", plain]], ["milestone_id"]],
      ["get_timeline", keys, [], []],
    ]);
    const add = TIMELINE_TOOLS[0].function;
    expect(add.parameters.properties).toMatchObject({
      status: { type: "string", enum: ["pending", "in_progress", "completed", "blocked"], description: "Current status of the milestone" },
    });
    expect(add.description).toBe("Add a new milestone to the project timeline");
  });

  const body = "x".repeat(3);
  const cases: Array<{
    name: string;
    answers: Array<[number, unknown]>;
    result?: unknown;
    error?: string;
    lines: string[];
  }> = [
    {
      name: "four rate limits reject with the last model's",
      answers: [[429, "slow"], [429, "slow"], [429, "slow"], [429, "slow"]],
      error: "Rate limited on mixtral-8x7b-32768",
      lines: GROQ_MODELS.map((m) => `Rate limited on ${m}, trying next...`),
    },
    {
      name: "a 500, then the second model's answer",
      answers: [[500, `boom ${body}`], [200, ok]],
      result: ok,
      lines: [`Error with llama-3.3-70b-versatile: Groq API error: 500 - boom ${body}`],
    },
    {
      name: "a success whose body is not JSON counts as that model's failure",
      answers: [[200, "<html>not json</html>"], [429, "slow"], [200, ok]],
      result: ok,
      lines: [expect.stringMatching(/^Error with llama-3\.3-70b-versatile: .*JSON/), "Rate limited on llama-3.1-70b-versatile, trying next..."],
    },
    {
      name: "four failures reject with the last error",
      answers: [[401, "bad key"], [429, "slow"], [503, "down"], [400, { error: { message: "no such model" } }]],
      error: 'Groq API error: 400 - {"error":{"message":"no such model"}}',
      lines: [
        "Error with llama-3.3-70b-versatile: Groq API error: 401 - bad key",
        "Rate limited on llama-3.1-70b-versatile, trying next...",
        "Error with llama-3.1-8b-instant: Groq API error: 503 - down",
        'Error with mixtral-8x7b-32768: Groq API error: 400 - {"error":{"message":"no such model"}}',
      ],
    },
  ];
  it.each(cases)("$name", async ({ answers, result, error, lines }) => {
    for (const [status, answer] of answers) chat.reply(status, answer);
    const call = callGroqWithFallback(messages);
    if (error) await expect(call).rejects.toThrow(new Error(error));
    else await expect(call).resolves.toEqual(result);
    expect(chat.requests.map((r) => r.body.model)).toEqual(GROQ_MODELS.slice(0, answers.length));
    expect(out.texts()).toEqual(lines);
    // Every attempt reads the key again and sends the same conversation.
    expect(new Set(chat.requests.map((r) => r.headers.authorization))).toEqual(new Set(["Bearer gsk_test_key"]));
  });

  it("an attempt the service never answers fails at the time limit; the next model's reply comes back", async () => {
    chat.neverAnswer();
    chat.reply(200, ok);
    await expect(callGroqWithFallback(messages, true, 1000)).resolves.toEqual(ok);
    expect(chat.requests.map((r) => r.body.model)).toEqual(GROQ_MODELS.slice(0, 2));
    expect(out.texts()).toEqual(["Error with llama-3.3-70b-versatile: No answer within 1000 ms"]);
  });

  it("all attempts share one deadline: a service that never answers ends the request there, not after four models", async () => {
    for (let i = 0; i < 4; i++) chat.neverAnswer();
    await expect(callGroqWithFallback(messages, true, 600, 1000)).rejects.toThrow(
      new Error("No answer within 1000 ms of the request"),
    );
    expect(chat.requests.map((r) => r.body.model)).toEqual(GROQ_MODELS.slice(0, 2));
    expect(out.texts()).toEqual([
      "Error with llama-3.3-70b-versatile: No answer within 600 ms",
      "Error with llama-3.1-70b-versatile: No answer within 1000 ms of the request",
    ]);
  });

  it.each([307, 308])("a %i to another address is a failed attempt: nothing is posted there, the status is in the line", async (status) => {
    chat.reset(); // the deadline test leaves unanswered requests queued
    const elsewhere = await startChatServer();
    try {
      elsewhere.otherwise(200, ok);
      const location = `${elsewhere.url}/openai/v1/chat/completions`;
      chat.reply(status, "moved", { Location: location });
      chat.reply(200, ok);
      await expect(callGroqWithFallback(messages)).resolves.toEqual(ok);
      expect(elsewhere.requests).toEqual([]);
      expect(chat.requests.map((r) => r.body.model)).toEqual(GROQ_MODELS.slice(0, 2));
      expect(out.texts()).toEqual([`Error with llama-3.3-70b-versatile: Groq API error: ${status} - moved`]);
    } finally {
      await elsewhere.stop();
    }
  });

  it("a key that cannot go in a header rejects before any request, naming the key as the cause", async () => {
    key = "gsk_pasted\u200b";
    await loadAssistantSettings();
    const call = callGroqWithFallback(messages);
    await expect(call).rejects.toThrow(ApiKeyError);
    await expect(call).rejects.toThrow(
      "The API key cannot be sent: it holds U+200B at position 11, and a key can hold only visible ASCII characters",
    );
    expect(chat.requests).toEqual([]);
    expect(out.texts().join("\n")).not.toContain("gsk_pasted");
  });

  it("without a chat host (its settings file cannot be used) nothing is fetched at all, and the file is named", async () => {
    const unusable =
      "the settings file /home/u/.config/com.vantreel.halvorn-calendar/settings.json cannot be used (it is not a JSON object); mend or remove it and start the program again";
    bridge.uninstall();
    bridge = installRecordingBridge((cmd) => {
      if (cmd === "chat_host") throw unusable;
      return key;
    });
    const fetched = vi.spyOn(globalThis, "fetch");
    try {
      await loadAssistantSettings();
      const call = callGroqWithFallback(messages);
      await expect(call).rejects.toThrow(ChatHostError);
      await expect(call).rejects.toThrow(`The chat service's host is not known: ${unusable}`);
      expect(fetched).not.toHaveBeenCalled();
    } finally {
      fetched.mockRestore();
      bridge.uninstall();
      bridge = installRecordingBridge(hostCommands);
    }
  });

  it("a service that cannot be reached fails every model and rejects with the last fetch error", async () => {
    const gone = await startChatServer();
    await gone.stop();
    bridge.uninstall();
    bridge = installRecordingBridge((cmd) => (cmd === "chat_host" ? gone.url : key));
    await loadAssistantSettings();
    const call = callGroqWithFallback(messages);
    await expect(call).rejects.toThrow(TypeError);
    expect(out.texts()).toHaveLength(4);
    expect(out.texts().every((line, i) => line.startsWith(`Error with ${GROQ_MODELS[i]}:`))).toBe(true);
    bridge.uninstall();
    bridge = installRecordingBridge(hostCommands);
  });
});
