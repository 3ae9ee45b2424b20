// Runs the real host program without a window and points the page's bridge
// at it: the bindings then reach the real plugins (SQLite, folders, rsync).
// One JSON object per line each way over the program's stdin and stdout.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import type { InvokeOptions } from "../core";

const identifier = "com.vantreel.halvorn-calendar";
const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");

/** The program the bridge starts: $HALVORN_HEADLESS, else the default build's. */
export function headlessProgram(): string {
  return process.env.HALVORN_HEADLESS || join(repoRoot, "build", "src", "halvorn-headless");
}

/** Whether the program is built; use with `describe.skipIf(!headlessAvailable())`. */
export function headlessAvailable(): boolean {
  return existsSync(headlessProgram());
}

export interface HeadlessDirs {
  /** The temporary folder that holds the others. */
  root: string;
  data: string;
  config: string;
  cache: string;
  home: string;
  /** Where the host should put the application data directory. */
  appData: string;
  /** Where the host should put the application configuration directory. */
  appConfig: string;
}

export interface HeadlessOptions {
  program?: string;
  /** Extra environment for the program (after the fresh folders). */
  env?: Record<string, string>;
  /** How long the start may take, in ms. */
  startTimeoutMs?: number;
}

export interface HeadlessBridge {
  dirs: HeadlessDirs;
  /** The next open dialog answers with these paths (null: cancelled). */
  queuePick(paths: string[] | null): Promise<void>;
  /** The next confirm or ask answers this. */
  queueConfirm(answer: boolean): Promise<void>;
  /** The message boxes shown so far. */
  messages(): Promise<Array<{ title: string; text: string }>>;
  /** The OS values object the host reports. */
  os(): Promise<CairnOsValues>;
  /** Ends the program, removes the folders and the page globals. */
  stop(): Promise<void>;
}

interface Reply {
  id: number;
  ok: boolean;
  value?: unknown;
  raw?: string;
  error?: string;
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

/** Fresh XDG folders and HOME under one temporary root (also used by the end-to-end harness). */
export function freshDirs(prefix = "halvorn-headless-"): HeadlessDirs {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const sub = (name: string) => {
    const path = join(root, name);
    mkdirSync(path, { recursive: true });
    return path;
  };
  const data = sub("data");
  const config = sub("config");
  return {
    root,
    data,
    config,
    cache: sub("cache"),
    home: sub("home"),
    appData: join(data, identifier),
    appConfig: join(config, identifier),
  };
}

function isBinary(value: unknown): value is ArrayBuffer | ArrayBufferView {
  return ArrayBuffer.isView(value) || Object.prototype.toString.call(value) === "[object ArrayBuffer]";
}

function toBase64(value: ArrayBuffer | ArrayBufferView): string {
  const bytes = ArrayBuffer.isView(value)
    ? Buffer.from(value.buffer, value.byteOffset, value.byteLength)
    : Buffer.from(value);
  return bytes.toString("base64");
}

// Replies as the web view hands them over: a plain Uint8Array, not a Buffer.
function fromBase64(text: string): Uint8Array {
  return new Uint8Array(Buffer.from(text, "base64"));
}

export async function startHeadlessBridge(opts: HeadlessOptions = {}): Promise<HeadlessBridge> {
  const program = opts.program ?? headlessProgram();
  if (!existsSync(program)) {
    throw new Error(`halvorn-headless not found at ${program} (build it, or set HALVORN_HEADLESS)`);
  }
  const dirs = freshDirs();
  const child: ChildProcessWithoutNullStreams = spawn(program, [], {
    env: {
      ...process.env,
      XDG_DATA_HOME: dirs.data,
      XDG_CONFIG_HOME: dirs.config,
      XDG_CACHE_HOME: dirs.cache,
      HOME: dirs.home,
      ...opts.env,
    },
    stdio: ["pipe", "pipe", "pipe"],
  });

  const pending = new Map<number, Pending>();
  let nextId = 1;
  let stderr = "";
  let ended: string | undefined;

  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk: string) => {
    stderr = (stderr + chunk).slice(-4000);
  });

  const fail = (why: string) => {
    if (ended) return;
    ended = stderr.trim() ? `${why}\n${stderr.trim()}` : why;
    for (const p of pending.values()) p.reject(`halvorn-headless: ${ended}`);
    pending.clear();
  };
  child.on("error", (e) => fail(`could not run ${program}: ${e.message}`));
  child.on("exit", (code, signal) => fail(`exited (code ${code}, signal ${signal})`));
  // A write after the program died must not crash the test run.
  child.stdin.on("error", () => {});

  createInterface({ input: child.stdout }).on("line", (line) => {
    let reply: Reply;
    try {
      reply = JSON.parse(line) as Reply;
    } catch {
      return; // not a reply: stray output
    }
    const p = pending.get(reply.id);
    if (!p) return;
    pending.delete(reply.id);
    if (!reply.ok) p.reject(reply.error ?? "");
    else if (typeof reply.raw === "string") p.resolve(fromBase64(reply.raw));
    else p.resolve(reply.value ?? null);
  });

  const send = (request: Record<string, unknown>): Promise<unknown> => {
    if (ended) return Promise.reject(`halvorn-headless: ${ended}`);
    const id = nextId++;
    return new Promise((resolvePromise, rejectPromise) => {
      pending.set(id, { resolve: resolvePromise, reject: rejectPromise });
      child.stdin.write(`${JSON.stringify({ id, ...request })}\n`);
    });
  };

  const internals: CairnInternals = {
    invoke(cmd: string, args: unknown = {}, options?: InvokeOptions) {
      const headers = options?.headers;
      if (isBinary(args)) return send({ cmd, raw: toBase64(args), headers: headers ?? {} });
      return send(headers ? { cmd, args, headers } : { cmd, args });
    },
  };

  const before = {
    internals: Object.getOwnPropertyDescriptor(globalThis, "__CAIRN_INTERNALS__"),
    os: Object.getOwnPropertyDescriptor(globalThis, "__CAIRN_OS__"),
  };
  const restore = (key: string, descriptor?: PropertyDescriptor) => {
    if (descriptor) Object.defineProperty(globalThis, key, descriptor);
    else Reflect.deleteProperty(globalThis, key);
  };

  const exited = new Promise<void>((done) => {
    if (child.exitCode !== null || child.signalCode !== null) done();
    else child.once("close", () => done());
  });

  const stop = async () => {
    restore("__CAIRN_INTERNALS__", before.internals);
    restore("__CAIRN_OS__", before.os);
    child.stdin.end();
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    await exited;
    clearTimeout(timer);
    rmSync(dirs.root, { recursive: true, force: true });
  };

  const os = async () => (await send({ control: "os" })) as CairnOsValues;

  // The first answer proves the program is up; it also gives the OS values.
  let values: CairnOsValues;
  const timeout = opts.startTimeoutMs ?? 15000;
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    values = await Promise.race([
      os(),
      new Promise<never>((_, reject) => {
        timer = setTimeout(
          () => reject(`halvorn-headless did not answer within ${timeout} ms`),
          timeout,
        );
      }),
    ]);
  } catch (e) {
    await stop();
    throw new Error(String(e));
  } finally {
    clearTimeout(timer);
  }

  Object.defineProperty(globalThis, "__CAIRN_INTERNALS__", {
    configurable: true,
    writable: true,
    value: internals,
  });
  Object.defineProperty(globalThis, "__CAIRN_OS__", {
    configurable: true,
    enumerable: true,
    writable: false,
    value: Object.freeze({ ...values }),
  });

  return {
    dirs,
    async queuePick(paths) {
      await send({ control: "queue_pick", paths });
    },
    async queueConfirm(answer) {
      await send({ control: "queue_confirm", answer });
    },
    async messages() {
      return (await send({ control: "messages" })) as Array<{ title: string; text: string }>;
    },
    os,
    stop,
  };
}
