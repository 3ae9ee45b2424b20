// Test support for the storage services: console capture and fresh service
// instances. Not imported by the page.
import { vi } from "vitest";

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

/** Fresh module copies, so each test starts from "not started" singletons. */
export async function freshServices() {
  vi.resetModules();
  const { StorageService } = await import("./StorageService");
  const { BackupService } = await import("./BackupService");
  return { storage: StorageService.getInstance(), backup: BackupService.getInstance() };
}

/** Collapses the layout whitespace of a statement. */
export const sql = (query: unknown) => String(query).replace(/\s+/g, " ").replace(/\( /g, "(").replace(/ \)/g, ")").trim();
