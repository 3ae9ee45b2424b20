import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { freshDirs, launch, removeDirs, type App } from "./harness/app";
import { filesHolding } from "./harness/secrets";

const KEY = "gsk_e2e_plain_4b1d2c";

/** Leaves the key where the earlier version kept it, then starts this version's page on it. */
async function startOnPlainKey(app: App) {
  await app.driver.executeScript(`localStorage.setItem("groq_api_key", ${JSON.stringify(KEY)})`);
  await app.driver.navigate().refresh();
  await app.driver.wait(async () => (await app.driver.executeScript('return localStorage.getItem("groq_api_key")')) === null, 20_000);
}

describe("starting with a key that an earlier version kept in plain text", () => {
  const dirs = freshDirs();
  afterAll(() => removeDirs(dirs));

  it("moves the key into the desktop's secret store and removes the plain entry; the stored key outlives a restart", async () => {
    const first = await launch({ dirs });
    try {
      await startOnPlainKey(first);
      expect(first.secrets!.lookup()).toBe(KEY);
    } finally {
      await first.quit();
    }

    const second = await launch({ dirs });
    try {
      expect(second.secrets!.lookup()).toBe(KEY);
      expect(await second.driver.executeScript('return localStorage.getItem("groq_api_key")')).toBeNull();
    } finally {
      await second.quit();
    }
    // Neither the web view's profile, the database nor the keyring's own files hold it in clear.
    expect(filesHolding(dirs.root, KEY)).toEqual([]);
  });
});

describe("the same start on a desktop without a secret service", () => {
  const dirs = freshDirs();
  afterAll(() => removeDirs(dirs));

  it("keeps the key in a file only the user may read", async () => {
    const file = join(dirs.appConfig, "groq-api-key");
    const first = await launch({ dirs, secrets: false });
    try {
      await startOnPlainKey(first);
    } finally {
      await first.quit();
    }
    expect(existsSync(file)).toBe(true);
    expect(statSync(file).mode & 0o777).toBe(0o600);
    expect(readFileSync(file, "utf8")).toBe(KEY);
    // The web view's profile and the database do not hold it.
    expect(filesHolding(dirs.root, KEY)).toEqual([file]);
  });
});
