// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { captureConsole } from "../storage/testkit";
import { SESSION_SYNC_ENABLED } from "./constants";
import { cloudSync, SESSION_SYNC_URL } from "./sessionSync";

afterEach(() => vi.unstubAllGlobals());

describe("the switched-off session sync", () => {
  it("is off, and posts JSON to /api/sessions; failures are logged, never thrown", async () => {
    expect(SESSION_SYNC_ENABLED).toBe(false);
    expect(new URL(SESSION_SYNC_URL)).toMatchObject({ protocol: "https:", pathname: "/api/sessions" });
    const out = captureConsole();
    const fetch = vi.fn().mockResolvedValueOnce({ ok: true }).mockResolvedValueOnce({ ok: false, statusText: "Bad Gateway" }).mockRejectedValueOnce(new TypeError("Load failed"));
    vi.stubGlobal("fetch", fetch);
    await cloudSync({ slots: [] });
    await cloudSync({ slots: [] });
    await cloudSync({ slots: [] });
    out.restore();
    expect(fetch.mock.calls[0]).toEqual([SESSION_SYNC_URL, { method: "POST", headers: { "Content-Type": "application/json" }, body: '{"slots":[]}' }]);
    expect(out.texts()).toEqual(["✅ Synced to cloud successfully", "❌ Cloud sync error: Cloud sync failed: Bad Gateway", "❌ Cloud sync error: Load failed"]);
  });
});
