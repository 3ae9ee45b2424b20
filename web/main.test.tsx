import { act, screen } from "@testing-library/react";
import { expect, it, vi } from "vitest";

it("creates the backup service, then the storage service, then mounts the gate; re-exports the bridge", async () => {
  vi.resetModules();
  document.body.innerHTML = '<div id="root"></div>';
  const { BackupService } = await import("./storage/BackupService");
  const { StorageService } = await import("./storage/StorageService");
  const backup = vi.spyOn(BackupService, "getInstance");
  const storage = vi.spyOn(StorageService, "getInstance");
  const initialize = vi.spyOn(StorageService.prototype, "initialize").mockReturnValue(new Promise(() => {}));

  const main = await act(() => import("./main"));

  expect(backup.mock.invocationCallOrder[0]).toBeLessThan(storage.mock.invocationCallOrder[0]);
  expect(initialize).toHaveBeenCalled();
  expect(initialize.mock.invocationCallOrder[0]).toBeGreaterThan(storage.mock.invocationCallOrder[0]);
  expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("🚀 Initializing Storage...");
  // The on-demand chunks import these from the main module.
  expect(main.invoke).toBe((await import("./bridge/core")).invoke);
  expect(typeof main.Channel).toBe("function");
});
