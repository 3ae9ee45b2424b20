import { spawn, spawnSync, type ChildProcess } from "node:child_process";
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

export interface WindowManager {
  /** Closes the window as a desktop's close button or Alt+F4 does (WM_DELETE_WINDOW). */
  close(window: string): void;
  stop(): Promise<void>;
}

// Xvfb has none: a window manager on the display, for the roads that close a
// window through it.
export async function startWindowManager(display: string): Promise<WindowManager> {
  const env = { ...process.env, DISPLAY: display };
  const proc: ChildProcess = spawn("openbox", ["--sm-disable"], { env, stdio: "ignore", detached: true });
  const running = () => spawnSync("wmctrl", ["-m"], { env, stdio: "ignore" }).status === 0;
  for (let i = 0; !running(); i++) {
    if (i > 100 || proc.exitCode !== null) {
      try {
        process.kill(-proc.pid!, "SIGKILL");
      } catch {
        /* already gone */
      }
      throw new Error("the window manager did not start");
    }
    await sleep(50);
  }
  return {
    close(window) {
      const closed = spawnSync("wmctrl", ["-i", "-c", window], { env, encoding: "utf8" });
      if (closed.status !== 0) throw new Error(`wmctrl could not close ${window}: ${closed.stderr}`);
    },
    async stop() {
      try {
        process.kill(-proc.pid!, "SIGKILL");
      } catch {
        /* already gone */
      }
      // The display's own windows stay; nothing of the manager lingers on them.
      for (let i = 0; running() && i < 100; i++) await sleep(50);
    },
  };
}
