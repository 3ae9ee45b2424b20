// A private session bus with a secret service (gnome-keyring, an unlocked
// test keyring) for one launch, so the program keeps its API key the way it
// does on a desktop. Its files live in the launch's folders: a relaunch on the
// same folders finds the keyring, and the key, again.
import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import type { HeadlessDirs } from "../../../web/bridge/testing/headless";

export interface SecretService {
  /** The environment a program needs to reach this bus. */
  env: Record<string, string>;
  /** The key the program stored, read back through the secret service (null: none). */
  lookup(): string | null;
  /** Stops the keyring daemon (SIGSTOP): its name stays on the bus and nothing answers. */
  pause(): void;
  resume(): void;
  /** Locks the login collection, as a desktop does when the screen locks: it then refuses new items. */
  lock(): void;
  stop(): Promise<void>;
}

const KEYRING_PASSWORD = "test";

/** Every file below `root` whose bytes hold `text` in the clear (none when `root` is missing). */
export function filesHolding(root: string, text: string): string[] {
  if (!existsSync(root)) return [];
  return readdirSync(root, { recursive: true, encoding: "utf8" })
    .map((name) => join(root, name))
    .filter((path) => statSync(path).isFile() && readFileSync(path).includes(text));
}

function killGroup(proc: ChildProcess) {
  try {
    process.kill(-proc.pid!, "SIGKILL");
  } catch {
    /* already gone */
  }
}

export async function startSecretService(dirs: HeadlessDirs): Promise<SecretService> {
  const runtime = join(dirs.root, "runtime");
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const address = `unix:path=${join(runtime, "bus")}`;
  const env: Record<string, string> = { DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: runtime };
  const childEnv: NodeJS.ProcessEnv = {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    ...env,
  };
  delete childEnv.DISPLAY; // no unlock prompts on the test display

  // A session bus that starts nothing on demand: a program registering on it
  // makes GTK ask for the desktop's portals, which would start and leave
  // their mount in the runtime folder. The secret service is started below.
  const config = join(runtime, "bus.conf");
  writeFileSync(
    config,
    `<busconfig><type>session</type><listen>${address}</listen><auth>EXTERNAL</auth>
       <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
     </busconfig>`,
  );
  const bus = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--nopidfile"], {
    env: childEnv,
    stdio: "ignore",
    detached: true,
  });
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: childEnv,
    stdio: ["pipe", "ignore", "ignore"],
    detached: true,
  });
  keyring.stdin!.end(KEYRING_PASSWORD);
  const signal = (name: NodeJS.Signals) => {
    try {
      process.kill(keyring.pid!, name);
    } catch {
      /* already gone */
    }
  };
  const stop = async () => {
    killGroup(keyring);
    killGroup(bus);
  };

  const hasOwner = () => {
    try {
      const out = execFileSync(
        "dbus-send",
        ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
        { env: childEnv, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"], timeout: 2000 },
      );
      return out.includes("boolean true");
    } catch {
      return false; // the bus is not up yet
    }
  };
  for (let i = 0; !hasOwner(); i++) {
    if (i > 200) {
      await stop();
      throw new Error("the test secret service did not start (are dbus and gnome-keyring installed?)");
    }
    await sleep(25);
  }

  return {
    env,
    lookup() {
      try {
        return execFileSync("secret-tool", ["lookup", "entry", "groq_api_key"], {
          env: childEnv,
          encoding: "utf8",
          stdio: ["ignore", "pipe", "ignore"],
          timeout: 5000,
        });
      } catch {
        return null; // secret-tool exits 1 when nothing is stored
      }
    },
    lock() {
      execFileSync(
        "dbus-send",
        ["--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
          "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/collection/login"],
        { env: childEnv, stdio: "ignore", timeout: 5000 },
      );
    },
    pause: () => signal("SIGSTOP"),
    resume: () => signal("SIGCONT"),
    stop,
  };
}
