import { describe, expect, it } from "vitest";
import { launchedApp } from "./harness/app";

describe("calling the host from the page", () => {
  const ctx = launchedApp();

  it("greet resolves with the greeting", async () => {
    expect(await ctx.app.invoke("greet", { name: "Ada" })).toEqual({
      ok: true,
      value: "Hello, Ada! You've been greeted from C++!",
    });
  });

  it.each([
    ["Greet", "Command Greet not found"],
    ["greet ", "Command greet  not found"],
    ["plugin:dialog|save", "Command plugin:dialog|save not allowed by ACL"],
    ["plugin:SQL|execute", "Command plugin:SQL|execute not allowed by ACL"],
  ])("%j is refused with the exact text", async (cmd, text) => {
    expect(await ctx.app.invoke(cmd, { name: "Ada" })).toEqual({ ok: false, error: text });
  });
});
