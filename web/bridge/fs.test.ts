import { afterEach, describe, expect, it } from "vitest";
import { installRecordingBridge, type RecordingBridge } from "./testing/recording";
import { readFile, stat, writeFile, writeTextFile } from "./fs";
import { BaseDirectory } from "./path";

let bridge: RecordingBridge | undefined;
afterEach(() => bridge?.uninstall());

describe("raw writes", () => {
  it.each<[string, () => Promise<void>, string, number[], Record<string, string>]>([
    [
      "bytes, path header URI-encoded, no options header",
      () => writeFile("/tmp/a b/ø#1.bin", new Uint8Array([0, 255, 10])),
      "plugin:fs|write_file",
      [0, 255, 10],
      { path: "%2Ftmp%2Fa%20b%2F%C3%B8%231.bin" },
    ],
    [
      "text as UTF-8",
      () => writeTextFile("/tmp/m.json", '{"name":"Nöte"}'),
      "plugin:fs|write_text_file",
      [...new TextEncoder().encode('{"name":"Nöte"}')],
      { path: "%2Ftmp%2Fm.json" },
    ],
    [
      "options travel as JSON text",
      () => writeTextFile("m.json", "", { baseDir: BaseDirectory.AppData }),
      "plugin:fs|write_text_file",
      [],
      { path: "m.json", options: '{"baseDir":14}' },
    ],
  ])("%s", async (_name, write, cmd, bytes, headers) => {
    bridge = installRecordingBridge();
    await write();
    expect(bridge.calls).toHaveLength(1);
    const [call] = bridge.calls;
    expect(call.cmd).toBe(cmd);
    expect(ArrayBuffer.isView(call.args)).toBe(true);
    expect([...(call.args as Uint8Array)]).toEqual(bytes);
    expect(call.options).toEqual({ headers });
  });

  it("sends the caller's bytes even when they are a view into a larger buffer", async () => {
    bridge = installRecordingBridge();
    const whole = new Uint8Array([9, 9, 1, 2, 3, 9]);
    await writeFile("/x", whole.subarray(2, 5));
    expect([...(bridge.calls[0].args as Uint8Array)]).toEqual([1, 2, 3]);
  });
});

describe("readFile", () => {
  it.each<[string, unknown]>([
    ["Uint8Array", new Uint8Array([1, 2, 250])],
    ["ArrayBuffer", new Uint8Array([1, 2, 250]).buffer],
    ["list of numbers", [1, 2, 250]],
  ])("turns a raw reply given as %s into bytes", async (_name, raw) => {
    bridge = installRecordingBridge(() => raw);
    const bytes = await readFile("/b/m.json");
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect([...bytes]).toEqual([1, 2, 250]);
  });

  it("passes the host's error text on", async () => {
    const text = "failed to open file at path: /nope with error: No such file or directory (os error 2)";
    bridge = installRecordingBridge(() => Promise.reject(text));
    await expect(readFile("/nope")).rejects.toBe(text);
  });
});

describe("stat", () => {
  const record = {
    isFile: false,
    isDirectory: true,
    isSymlink: false,
    size: 0,
    mtime: 1736000000123,
    atime: 0,
    birthtime: null,
    readonly: false,
    fileAttributes: null,
    dev: 2049,
    ino: 131,
    mode: 16877,
    nlink: 2,
    uid: 1000,
    gid: 1000,
    rdev: 0,
    blksize: 4096,
    blocks: 8,
  };

  it("turns the three times into dates, keeps null as null and every other key as sent", async () => {
    bridge = installRecordingBridge(() => record);
    const info = await stat("/home/u/Notes");
    expect(info.mtime).toEqual(new Date(1736000000123));
    expect(info.mtime?.toISOString()).toBe("2025-01-04T14:13:20.123Z");
    // 0 is the epoch, not "no time".
    expect(info.atime).toEqual(new Date(0));
    expect(info.birthtime).toBeNull();
    const { mtime, atime, birthtime, ...rest } = info;
    const { mtime: _m, atime: _a, birthtime: _b, ...sent } = record;
    expect(rest).toEqual(sent);
  });

  it("treats missing times as null", async () => {
    bridge = installRecordingBridge(() => ({ isFile: true, isDirectory: false, size: 3 }));
    const info = await stat("/x");
    expect([info.mtime, info.atime, info.birthtime]).toEqual([null, null, null]);
  });
});
