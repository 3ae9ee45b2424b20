import { afterEach, describe, expect, it } from "vitest";
import { installRecordingBridge, type RecordingBridge } from "./testing/recording";
import { Database } from "./sql";

let bridge: RecordingBridge | undefined;
afterEach(() => bridge?.uninstall());

describe("Database", () => {
  it("keeps the key that load returned and sends it with every statement", async () => {
    bridge = installRecordingBridge((cmd) => (cmd === "plugin:sql|load" ? "sqlite:other-key" : [1, 7]));
    const db = await Database.load("sqlite:metadata.db");
    expect(db.path).toBe("sqlite:other-key");
    await db.execute("UPDATE t SET a = ?", ["x"]);
    expect(bridge.calls[1].args).toMatchObject({ db: "sqlite:other-key" });
  });

  it("maps execute's [rowsAffected, lastInsertId] reply", async () => {
    bridge = installRecordingBridge(() => [3, 42]);
    await expect(new Database("k").execute("DELETE FROM t")).resolves.toEqual({
      rowsAffected: 3,
      lastInsertId: 42,
    });
  });

  it("select hands the rows back unchanged", async () => {
    const rows = [{ max_pos: -1 }, { id: "a", labels: "[]", size: 1.5, note: null }];
    bridge = installRecordingBridge(() => rows);
    await expect(new Database("k").select("SELECT ...")).resolves.toEqual(rows);
  });

  it("values keep their JSON form: null stays null, undefined becomes null in a list", async () => {
    bridge = installRecordingBridge(() => [0, 0]);
    await new Database("k").execute("INSERT ...", ["a", null, undefined, true, 1.5]);
    expect(bridge.calls[0].args).toEqual({ db: "k", query: "INSERT ...", values: ["a", null, null, true, 1.5] });
  });

  it("close without a key sends an empty object and returns the host's answer", async () => {
    bridge = installRecordingBridge(() => true);
    await expect(new Database("k").close()).resolves.toBe(true);
    expect(bridge.calls).toEqual([{ cmd: "plugin:sql|close", args: {} }]);
  });

  it.each([
    ["load", () => Database.load("metadata.db"), "invalid connection url: metadata.db"],
    ["execute", () => new Database("sqlite:metadata.db").execute("SELECT"), "database sqlite:metadata.db not loaded"],
    ["select", () => new Database("k").select("SELEC"), 'error returned from database: (code: 1) near "SELEC": syntax error'],
  ])("%s passes a rejection text on unchanged", async (_name, call, text) => {
    bridge = installRecordingBridge(() => {
      throw text;
    });
    await expect(call()).rejects.toBe(text);
  });
});
