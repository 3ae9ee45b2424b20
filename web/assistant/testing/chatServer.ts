// A stand-in for the chat-completions service on loopback, for tests and
// benchmarks: it answers the page's preflight like a public API, records each
// request and sends the answers queued for it, in order.
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer, type IncomingHttpHeaders } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import type { ToolCall } from "../types";

export { toolCall } from "./toolCall";

export interface RecordedRequest {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  /** The body's text as it arrived. */
  text: string;
  /** The body parsed as JSON (undefined when it is not JSON). */
  body: any;
}

export interface ChatServer {
  /** "http://127.0.0.1:PORT": the value for the chat host setting. */
  url: string;
  /** The POSTs so far (preflights are answered, not recorded). */
  requests: RecordedRequest[];
  /** Queues an answer: an object is sent as JSON, a text as it is; `headers` go with it. */
  reply(status: number, body: unknown, headers?: Record<string, string>): void;
  /** Queues a 200 whose first choice holds this message. */
  replyMessage(message: { content?: unknown; tool_calls?: ToolCall[] }): void;
  /** Queues no answer at all: that request is recorded and left open. */
  neverAnswer(): void;
  /** Answers every request without a queued answer with this one (default: 500 "nothing queued"). */
  otherwise(status: number, body: unknown, headers?: Record<string, string>): void;
  /** Forgets the recorded requests and the answers not yet sent. */
  reset(): void;
  stop(): Promise<void>;
}

const CORS = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Headers": "authorization, content-type",
  "Access-Control-Allow-Methods": "POST",
};

/** Points the host of a launch on these folders at `url` for the chat service, through its settings file. */
export function writeChatHostSetting(appConfig: string, url: string): void {
  mkdirSync(appConfig, { recursive: true });
  writeFileSync(join(appConfig, "settings.json"), JSON.stringify({ chat_host: url }));
}

export async function startChatServer(): Promise<ChatServer> {
  type Answer = { status: number; body: unknown; headers?: Record<string, string> };
  const queue: Array<Answer | "silent"> = [];
  let fallback: Answer = { status: 500, body: "nothing queued" };
  const requests: RecordedRequest[] = [];

  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      if (req.method === "OPTIONS") {
        res.writeHead(204, { ...CORS, "Access-Control-Max-Age": "600" }).end();
        return;
      }
      const text = Buffer.concat(chunks).toString("utf8");
      let body: unknown;
      try {
        body = JSON.parse(text);
      } catch {
        body = undefined;
      }
      requests.push({ method: req.method ?? "", path: req.url ?? "", headers: req.headers, text, body });
      const answer = queue.shift() ?? fallback;
      if (answer === "silent") return;
      const json = typeof answer.body !== "string";
      res
        .writeHead(answer.status, {
          ...CORS,
          "Content-Type": json ? "application/json" : "text/plain",
          ...answer.headers,
        })
        .end(json ? JSON.stringify(answer.body) : (answer.body as string));
    });
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;

  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    reply(status, body, headers) {
      queue.push({ status, body, headers });
    },
    replyMessage(message) {
      queue.push({
        status: 200,
        body: { id: "chatcmpl-1", object: "chat.completion", choices: [{ index: 0, message: { role: "assistant", ...message } }] },
      });
    },
    neverAnswer() {
      queue.push("silent");
    },
    otherwise(status, body, headers) {
      fallback = { status, body, headers };
    },
    reset() {
      requests.length = 0;
      queue.length = 0;
    },
    stop: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
