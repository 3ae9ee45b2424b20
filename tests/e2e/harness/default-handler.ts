// A stand-in for the desktop's default program, registered only in a test's
// own XDG folders: whatever the program opens with the system's default
// handler (a file, a folder, a web address) is written to a log instead of
// being shown. GIO reads the .desktop file from $XDG_DATA_HOME/applications
// and the choice of default from $XDG_CONFIG_HOME/mimeapps.list.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import type { Dirs } from "./app";

const DESKTOP_ID = "halvorn-test-recorder.desktop";

/** Folders, common file kinds and web addresses; add others through `mimeTypes`. */
export const DEFAULT_HANDLED_TYPES = [
  "inode/directory",
  "text/plain",
  "text/markdown",
  "text/x-csrc",
  "application/pdf",
  "application/octet-stream",
  "x-scheme-handler/http",
  "x-scheme-handler/https",
];

export interface RecordingHandler {
  /** Everything opened so far, in order: file paths for file URIs, else the URI as given. */
  opened(): string[];
  /** Waits until something matching has been opened; returns it. */
  waitForOpened(match: string | RegExp | ((entry: string) => boolean), ms?: number): Promise<string>;
}

const shellQuote = (text: string) => `'${text.replaceAll("'", "'\\''")}'`;

export function installRecordingHandler(dirs: Dirs, mimeTypes: string[] = []): RecordingHandler {
  const types = [...new Set([...DEFAULT_HANDLED_TYPES, ...mimeTypes])];
  const log = join(dirs.root, "default-handler.log");
  const script = join(dirs.root, "default-handler.sh");
  writeFileSync(script, `#!/bin/sh\nfor arg in "$@"; do printf '%s\\n' "$arg" >> ${shellQuote(log)}; done\n`);
  chmodSync(script, 0o755);

  const applications = join(dirs.data, "applications");
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    join(applications, DESKTOP_ID),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=Test recorder",
      `Exec=${script} %U`,
      "NoDisplay=true",
      `MimeType=${types.join(";")};`,
      "",
    ].join("\n"),
  );
  mkdirSync(dirs.config, { recursive: true });
  writeFileSync(
    join(dirs.config, "mimeapps.list"),
    ["[Default Applications]", ...types.map((t) => `${t}=${DESKTOP_ID}`), ""].join("\n"),
  );

  const opened = () => {
    if (!existsSync(log)) return [];
    return readFileSync(log, "utf8")
      .split("\n")
      .filter(Boolean)
      .map((entry) => (entry.startsWith("file://") ? fileURLToPath(entry) : entry));
  };

  return {
    opened,
    async waitForOpened(match, ms = 15_000) {
      const test =
        typeof match === "function" ? match : typeof match === "string" ? (e: string) => e === match : (e: string) => match.test(e);
      const end = Date.now() + ms;
      for (;;) {
        const found = opened().find(test);
        if (found !== undefined) return found;
        if (Date.now() > end) throw new Error(`nothing matching ${String(match)} was opened; opened: ${JSON.stringify(opened())}`);
        await sleep(100);
      }
    },
  };
}
