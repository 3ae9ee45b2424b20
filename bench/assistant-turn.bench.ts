// The chat turn's own work in the real program's web view: building the
// system prompt and applying ten tool calls through the command bridge,
// against the 20 ms goal and against the same statements sent raw. Then one
// whole turn against a stand-in service on loopback. Run: sh bench/assistant.sh BUILD
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, expect, it } from "vitest";
import { build } from "vite";
import { freshDirs, launch, removeDirs, type App } from "../tests/e2e/harness/app";
import { startChatServer, writeChatHostSetting, type ChatServer } from "../web/assistant/testing/chatServer";

const GOAL_MS = 20;
const ROUNDS = Number(process.env.ROUNDS ?? 50);
const EXISTING = 20;

const dirs = freshDirs();
let app: App;
let chat: ChatServer;

async function pageBundle(): Promise<string> {
  const out = await build({
    configFile: false,
    logLevel: "warn",
    build: {
      write: false,
      minify: true,
      lib: { entry: fileURLToPath(new URL("./assistant_page.ts", import.meta.url)), formats: ["iife"], name: "assistantBenchBundle" },
    },
  });
  const outputs = (Array.isArray(out) ? out : [out]) as Array<{ output: Array<{ type: string; code?: string }> }>;
  return outputs[0].output.find((o) => o.type === "chunk")!.code!;
}

const inPage = <T>(app: App, body: string, ...args: unknown[]) =>
  app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${body} })().then(done, (e) => done({ error: String(e) }));`,
    ...args,
  ) as Promise<T>;

beforeAll(async () => {
  chat = await startChatServer();
  writeChatHostSetting(dirs.appConfig, chat.url);
  const code = await pageBundle();
  app = await launch({ dirs });
  await app.driver.executeScript(code);
  const setup = await inPage<unknown>(app, "await assistantBench.setup(arguments[0]); return 'ready';", EXISTING);
  expect(setup).toBe("ready");
}, 120_000);

afterAll(async () => {
  await app?.quit();
  await chat?.stop();
  removeDirs(dirs);
});

it("prompt and ten tool calls in the real web view", async () => {
  // Warm-up, then interleaved measured runs.
  await inPage(app, "return assistantBench.overhead(5);");
  await inPage(app, "return assistantBench.floor(5);");
  const tools = await inPage<{ median: number; mean: number }>(app, "return assistantBench.overhead(arguments[0]);", ROUNDS);
  const floor = await inPage<{ median: number; mean: number }>(app, "return assistantBench.floor(arguments[0]);", ROUNDS);

  const per = await inPage<{ prompt: number; greet: number; select1: number; select: number; update: number }>(app, "return assistantBench.perCall(100);");

  chat.reset();
  const calls = await inPage<unknown[]>(app, "return assistantBench.tenCalls(999);");
  chat.replyMessage({ content: "", tool_calls: calls as never });
  chat.replyMessage({ content: "Done." });
  const turn = await inPage<{ ms: number; calls: number; ok: boolean; response: string }>(app, "return assistantBench.turn();");

  const lines = [
    `assistant turn overhead (${ROUNDS} rounds, ${EXISTING} milestones in the project; performance.now() is clamped to 1 ms, means are over all rounds):`,
    `  prompt + 10 tool calls:        median ${tools.median.toFixed(1)} ms, mean ${tools.mean.toFixed(2)} ms  (goal ${GOAL_MS} ms: ${(tools.mean / GOAL_MS).toFixed(2)}x of it)`,
    `  same statements sent raw:      median ${floor.median.toFixed(1)} ms, mean ${floor.mean.toFixed(2)} ms  (tools/raw ${(tools.mean / floor.mean).toFixed(2)}x)`,
    `  one prompt build (of 1000):     ${per.prompt.toFixed(3)} ms`,
    `  one call, mean of 100:         greet ${per.greet.toFixed(2)} ms, SELECT 1 ${per.select1.toFixed(2)} ms, the project's milestones ${per.select.toFixed(2)} ms, update ${per.update.toFixed(2)} ms`,
    `  whole turn, stand-in service:  ${turn.ms.toFixed(1)} ms for 2 requests and ${turn.calls} calls (all succeeded: ${turn.ok}), reply "${turn.response}"`,
  ];
  process.stdout.write(`\n${lines.join("\n")}\n\n`);
  expect(turn.ok).toBe(true);
  expect(chat.requests).toHaveLength(2);
});
