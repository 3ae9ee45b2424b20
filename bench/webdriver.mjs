// The few WebDriver requests the benchmarks make, straight over HTTP.
import { createServer } from "node:net";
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

/** A TCP port free on the loopback address just now. */
export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/** Waits until the page script returns something true; on a timeout, throws with what the page shows. */
export async function waitFor(driver, what, script, ms = 30_000) {
  const end = Date.now() + ms;
  while (!(await driver.executeScript(script))) {
    if (Date.now() > end) {
      const seen = await driver.executeScript("return [document.querySelectorAll('[data-session]').length, (localStorage.getItem('tessivar-sessions') || '').slice(0, 300)]");
      throw new Error(`timed out waiting for ${what}: ${JSON.stringify(seen)}`);
    }
    await sleep(100);
  }
}
