import { useEffect, useState, type CSSProperties } from "react";
import CalendarApp from "./CalendarApp";
import { failureText } from "./bridge/core";
import { StorageService } from "./storage/StorageService";

const screen: CSSProperties = { padding: "2rem", textAlign: "center" };

// SQLite's CURRENT_TIMESTAMP text is UTC without a zone mark; read it as UTC.
function parseStoredTime(text: string): Date {
  return /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(text) ? new Date(`${text.replace(" ", "T")}Z`) : new Date(text);
}

interface StorageGateProps {
  /** Work the calendar needs done before its first render; it must not reject. */
  beforeCalendar?: Promise<unknown>;
}

/** Starts storage and shows the calendar once it is ready. */
export default function StorageGate({ beforeCalendar }: StorageGateProps) {
  const [ready, setReady] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const storage = StorageService.getInstance();
    // A second mount in development joins the first run; only the live one reports.
    let live = true;
    (async () => {
      try {
        await storage.initialize();
        await beforeCalendar;
        if (!live) return;
        setReady(true);
        const config = await storage.getStorageConfig();
        if (!live || !config) return;
        console.log("📊 Storage Info:");
        console.log(`   Path: ${config.storage_path}`);
        console.log(`   Size: ${(config.total_size_bytes / 1024 / 1024).toFixed(2)} MB`);
        console.log(`   Created: ${parseStoredTime(config.created_at).toLocaleString()}`);
      } catch (err) {
        console.error("Failed to initialize storage:", err);
        if (live) setError(failureText(err));
      }
    })();
    return () => {
      live = false;
      void storage.close();
    };
  }, [beforeCalendar]);

  if (error !== null) {
    return (
      <div style={screen}>
        <h2>⚠️ Storage Initialization Error</h2>
        <p style={{ color: "red" }}>{error}</p>
        <p>Please check the console for more details.</p>
      </div>
    );
  }
  if (ready) return <CalendarApp />;
  return (
    <div style={screen}>
      <h2>🚀 Initializing Storage...</h2>
      <p>Setting up local storage infrastructure</p>
    </div>
  );
}
