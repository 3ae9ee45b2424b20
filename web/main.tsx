import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import StorageGate from "./StorageGate";
import { loadChatHost, readGroqApiKey } from "./assistant/settings";
import { BackupService } from "./storage/BackupService";
import { StorageService } from "./storage/StorageService";
import "./styles.css";

// The on-demand chunks take the bridge from the main module.
export { Channel, invoke } from "./bridge/core";

// Both services exist before anything renders; components share these instances.
BackupService.getInstance();
StorageService.getInstance();

// The chat host is read while storage starts, and the calendar waits for it.
// The API key can wait on the secret service, so it is looked up beside the
// calendar, never before it.
const chatHost = loadChatHost();
void readGroqApiKey();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <StorageGate beforeCalendar={chatHost} />
  </StrictMode>,
);
