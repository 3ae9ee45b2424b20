// Sending the calendar to a sync server. Switched off: nothing calls it, and
// the address has no working default.

/** The server's address; ".invalid" never resolves. */
export const SESSION_SYNC_URL = "https://sessions.invalid/api/sessions";

/** Posts the value as JSON; logs the outcome and never rejects. */
export async function cloudSync(value: unknown, url: string = SESSION_SYNC_URL): Promise<void> {
  try {
    const response = await fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(value),
    });
    if (!response.ok) throw new Error(`Cloud sync failed: ${response.statusText}`);
    console.log("✅ Synced to cloud successfully");
  } catch (error) {
    console.error("❌ Cloud sync error:", error);
  }
}
