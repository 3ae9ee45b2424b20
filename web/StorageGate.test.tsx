import { act, cleanup, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import StorageGate from "./StorageGate";
import { sessionMirror } from "./calendar/useCalendarState";
import { StorageService } from "./storage/StorageService";
import { captureConsole, deferred } from "./storage/testkit";
import type { StorageConfig } from "./storage/types";

// Behind UTC, so a stored UTC time read as local time would show off by hours.
process.env.TZ = "America/New_York";

const storage = StorageService.getInstance();
let out: ReturnType<typeof captureConsole>;

const config = (total_size_bytes: number): StorageConfig => ({
  id: 1,
  storage_path: "/home/me/.local/share/com.vantreel.halvorn-calendar",
  total_size_bytes,
  created_at: "2025-03-11 14:05:09",
});

beforeEach(() => {
  out = captureConsole();
  vi.spyOn(storage, "close").mockResolvedValue();
});

afterEach(async () => {
  cleanup();
  // A shown calendar's database save runs in a later task; let it end inside this test.
  await sessionMirror().settled();
  out.restore();
  vi.restoreAllMocks();
});

const flush = () => act(async () => {});

// The calendar writes its own lines once it is shown; these tests read the gate's.
const CALENDAR_LINE = /^(Saved to localStorage:|⚠️  Storage service not initialized)/;
const gateLines = () => out.texts().filter((t) => !CALENDAR_LINE.test(t));

describe("StorageGate", () => {
  it("shows the start screen, then the calendar as soon as storage is ready, then logs the storage info", async () => {
    const started = deferred<void>();
    const read = deferred<StorageConfig | null>();
    vi.spyOn(storage, "initialize").mockReturnValue(started.promise);
    vi.spyOn(storage, "getStorageConfig").mockReturnValue(read.promise);

    render(<StorageGate />);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("🚀 Initializing Storage...");
    expect(screen.getByText("Setting up local storage infrastructure")).toBeTruthy();

    await act(async () => started.resolve());
    expect(screen.getByRole("button", { name: "Today" })).toBeTruthy();
    expect(gateLines()).toEqual([]);

    await act(async () => read.resolve(config(1_572_864)));
    expect(gateLines()).toEqual([
      "📊 Storage Info:",
      "   Path: /home/me/.local/share/com.vantreel.halvorn-calendar",
      "   Size: 1.50 MB",
      `   Created: ${new Date(Date.UTC(2025, 2, 11, 14, 5, 9)).toLocaleString()}`,
    ]);
    expect(storage.initialize).toHaveBeenCalledTimes(1);
  });

  it.each([
    [0, "   Size: 0.00 MB"],
    [1_572_864, "   Size: 1.50 MB"],
    [1023, "   Size: 0.00 MB"],
    [10 * 1024 * 1024 + 5000, "   Size: 10.00 MB"],
  ])("%i bytes print as %j", async (bytes, line) => {
    vi.spyOn(storage, "initialize").mockResolvedValue();
    vi.spyOn(storage, "getStorageConfig").mockResolvedValue(config(bytes));
    render(<StorageGate />);
    await flush();
    expect(gateLines()[2]).toBe(line);
  });

  it.each([
    // The host's rejection, as a read-only config folder gives it.
    ["a host rejection (a string)", "unable to open database file: /home/me/.config/metadata.db", "unable to open database file: /home/me/.config/metadata.db"],
    ["an Error", new Error("Database not initialized"), "Database not initialized"],
    ["neither", { code: 14 }, "Unknown error"],
  ])("a start failing with %s shows the error screen with what it says", async (_kind, reason, shown) => {
    vi.spyOn(storage, "initialize").mockRejectedValue(reason);
    const config = vi.spyOn(storage, "getStorageConfig");
    render(<StorageGate />);
    await flush();

    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("⚠️ Storage Initialization Error");
    const message = screen.getByText(shown);
    expect(message.tagName).toBe("P");
    expect(message.style.color).toBe("red");
    expect(screen.getByText("Please check the console for more details.")).toBeTruthy();
    expect(out.lines).toHaveLength(1);
    expect(out.lines[0].level).toBe("error");
    expect(vi.mocked(console.error).mock.calls[0]).toEqual(["Failed to initialize storage:", reason]);
    expect(config).not.toHaveBeenCalled();
  });

  it("keeps the start screen until the work it was given before the calendar has ended", async () => {
    const assistant = deferred<void>();
    vi.spyOn(storage, "initialize").mockResolvedValue();
    vi.spyOn(storage, "getStorageConfig").mockResolvedValue(null);

    render(<StorageGate beforeCalendar={assistant.promise} />);
    await flush();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("🚀 Initializing Storage...");

    await act(async () => assistant.resolve());
    expect(screen.getByRole("button", { name: "Today" })).toBeTruthy();
  });

  it("a config read that throws after the start replaces the calendar with the error screen", async () => {
    vi.spyOn(storage, "initialize").mockResolvedValue();
    vi.spyOn(storage, "getStorageConfig").mockRejectedValue(new Error("Database not initialized. Call initialize() first."));
    render(<StorageGate />);
    await flush();
    expect(screen.queryByRole("button", { name: "Today" })).toBeNull();
    expect(screen.getByText("Database not initialized. Call initialize() first.")).toBeTruthy();
  });

  it("a missing config row logs nothing and keeps the calendar", async () => {
    vi.spyOn(storage, "initialize").mockResolvedValue();
    vi.spyOn(storage, "getStorageConfig").mockResolvedValue(null);
    render(<StorageGate />);
    await flush();
    expect(screen.getByRole("button", { name: "Today" })).toBeTruthy();
    expect(gateLines()).toEqual([]);
  });

  it("closes storage when unmounted, without waiting", async () => {
    vi.spyOn(storage, "initialize").mockResolvedValue();
    vi.spyOn(storage, "getStorageConfig").mockResolvedValue(null);
    vi.mocked(storage.close).mockReturnValue(new Promise(() => {}));
    const { unmount } = render(<StorageGate />);
    await flush();
    expect(storage.close).not.toHaveBeenCalled();
    unmount();
    expect(storage.close).toHaveBeenCalledTimes(1);
  });

  it("under StrictMode the storage info is logged once", async () => {
    vi.spyOn(storage, "initialize").mockResolvedValue();
    vi.spyOn(storage, "getStorageConfig").mockResolvedValue(config(0));
    render(
      <StrictMode>
        <StorageGate />
      </StrictMode>,
    );
    await flush();
    expect(out.texts().filter((t) => t === "📊 Storage Info:")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Today" })).toBeTruthy();
  });
});
