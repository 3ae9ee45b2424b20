// Test support for the storage services: console capture and fresh service
// instances. Not imported by the page.
import { readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { afterAll, beforeAll, vi } from "vitest";
import { startHeadlessBridge, type HeadlessBridge, type HeadlessOptions } from "../bridge/testing/headless";
import type { BackupService } from "./BackupService";
import type { StorageService } from "./StorageService";

export interface ConsoleLine {
  level: "log" | "warn" | "error";
  text: string;
}

const show = (value: unknown) =>
  typeof value === "string" ? value : value instanceof Error ? value.message : JSON.stringify(value);

/** Records console.log/warn/error as one text per call, arguments joined by a space. */
export function captureConsole() {
  const lines: ConsoleLine[] = [];
  const spies = (["log", "warn", "error"] as const).map((level) =>
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      lines.push({ level, text: args.map(show).join(" ") });
    }),
  );
  return {
    lines,
    texts: () => lines.map((l) => l.text),
    of: (level: ConsoleLine["level"]) => lines.filter((l) => l.level === level).map((l) => l.text),
    clear: () => {
      lines.length = 0;
    },
    restore: () => spies.forEach((s) => s.mockRestore()),
  };
}

/** A promise with its resolve and reject at hand, for replies a test settles itself. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Fresh module copies, so each test starts from "not started" singletons. */
export async function freshServices() {
  vi.resetModules();
  const { StorageService } = await import("./StorageService");
  const { BackupService } = await import("./BackupService");
  return { storage: StorageService.getInstance(), backup: BackupService.getInstance() };
}

/** Collapses the layout whitespace of a statement. */
export const sql = (query: unknown) => String(query).replace(/\s+/g, " ").replace(/\( /g, "(").replace(/ \)/g, ")").trim();

/** Runs `before` as each `cmd` leaves for the host, until the returned restore is called. */
export function beforeCommand(cmd: string, before: () => void): () => void {
  const internals = (globalThis as { __CAIRN_INTERNALS__: CairnInternals }).__CAIRN_INTERNALS__;
  const real = internals.invoke;
  internals.invoke = (called, args, options) => {
    if (called === cmd) before();
    return real.call(internals, called, args, options);
  };
  return () => {
    internals.invoke = real;
  };
}

/** Every file and folder below `root`, relative, sorted; folders end in "/". */
export function tree(root: string): string[] {
  const walk = (dir: string): string[] =>
    readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
      const path = join(dir, e.name);
      return e.isDirectory() ? [`${relative(root, path)}/`, ...walk(path)] : [relative(root, path)];
    });
  return walk(root).sort();
}

/**
 * The real host program with storage started, for the tests of one describe
 * block: `ctx.host`, `ctx.storage` and `ctx.backup` are set before they run.
 */
export function startedStorageOnHost(options: HeadlessOptions = {}) {
  const ctx = {} as { host: HeadlessBridge; storage: StorageService; backup: BackupService };
  beforeAll(async () => {
    ctx.host = await startHeadlessBridge(options);
    Object.assign(ctx, await freshServices());
    const quiet = captureConsole();
    await ctx.storage.initialize();
    quiet.restore();
  });
  afterAll(async () => {
    await ctx.host?.stop();
  });
  return ctx;
}
