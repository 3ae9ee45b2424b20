import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import StorageGate from "./StorageGate";
import { loadAssistantSettings } from "./assistant/settings";
import { BackupService } from "./storage/BackupService";
import { StorageService } from "./storage/StorageService";
import "./styles.css";

// The on-demand chunks take the bridge from the main module.
export { Channel, invoke } from "./bridge/core";

// Both services exist before anything renders; components share these instances.
BackupService.getInstance();
StorageService.getInstance();

// The API key is read once, while storage starts; the calendar waits for it.
const assistantSettings = loadAssistantSettings();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <StorageGate beforeCalendar={assistantSettings} />
  </StrictMode>,
);
