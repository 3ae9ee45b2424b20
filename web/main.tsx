import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import StorageGate from "./StorageGate";
import { BackupService } from "./storage/BackupService";
import { StorageService } from "./storage/StorageService";
import "./styles.css";

// The on-demand chunks take the bridge from the main module.
export { Channel, invoke } from "./bridge/core";

// Both services exist before anything renders; components share these instances.
BackupService.getInstance();
StorageService.getInstance();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <StorageGate />
  </StrictMode>,
);
