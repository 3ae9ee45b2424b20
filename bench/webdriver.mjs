// The few WebDriver requests the benchmarks make, straight over HTTP.
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

/** The environment of a program under test: its data, cache and settings kept below `work`. */
export function profileEnv(work, extra = {}) {
  return {
    ...process.env,
    XDG_DATA_HOME: join(work, "data"),
    XDG_CACHE_HOME: join(work, "cache"),
    XDG_CONFIG_HOME: join(work, "config"),
    GSETTINGS_BACKEND: "memory",
    ...extra,
  };
}

/** One WebDriver request; resolves the reply's value, throws on an error reply. */
export async function request(base, method, path, body, timeout = 30000) {
  const reply = await fetch(base + path, {
    method,
    headers: { "content-type": "application/json" },
    body: body ? JSON.stringify(body) : undefined,
    signal: AbortSignal.timeout(timeout),
  });
  const json = await reply.json();
  if (!reply.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

/** Waits until a just-started WebKitWebDriver answers on `base`. */
export async function driverReady(base) {
  for (let i = 0; ; i++) {
    try {
      await request(base, "GET", "/status", undefined, 1000);
      return;
    } catch (e) {
      if (i > 200) throw e;
      await sleep(20);
    }
  }
}
