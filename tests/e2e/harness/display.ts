import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

export interface Display {
  name: string;
  stop(): Promise<void>;
}

// A display is in use while the server named in its lock file runs; a server
// killed with SIGKILL leaves its lock and socket behind, and Xvfb clears a
// stale lock itself.
function inUse(n: number): boolean {
  let pid: number;
  try {
    pid = parseInt(readFileSync(`/tmp/.X${n}-lock`, "utf8").trim(), 10);
  } catch {
    return existsSync(`/tmp/.X11-unix/X${n}`);
  }
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return (error as NodeJS.ErrnoException).code === "EPERM";
  }
}

// Starts Xvfb on the first free display number at or above 90.
export async function startDisplay(): Promise<Display> {
  for (let n = 90; n < 140; n++) {
    if (inUse(n)) continue;
    const proc: ChildProcess = spawn("Xvfb", [`:${n}`, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], {
      stdio: "ignore",
      detached: true,
    });
    for (let i = 0; i < 100; i++) {
      if (existsSync(`/tmp/.X11-unix/X${n}`)) {
        return {
          name: `:${n}`,
          async stop() {
            try {
              process.kill(-proc.pid!, "SIGKILL");
            } catch {
              /* already gone */
            }
          },
        };
      }
      if (proc.exitCode !== null) break;
      await sleep(50);
    }
    try {
      process.kill(-proc.pid!, "SIGKILL");
    } catch {
      /* already gone */
    }
  }
  throw new Error("could not start Xvfb");
}
