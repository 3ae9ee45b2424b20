// On-demand module: load with `await import("../bridge/os")`. The values are
// read synchronously from the object the host defined; no command is sent.
import { osValues } from "./core";

/** "linux", "windows", "macos", ... */
export function platform(): string {
  return osValues().platform;
}

export function type(): string {
  return osValues().os_type;
}

export function family(): string {
  return osValues().family;
}

export function version(): string {
  return osValues().version;
}

export function arch(): string {
  return osValues().arch;
}

/** The line ending of the system. */
export function eol(): string {
  return osValues().eol;
}

/** The extension of executables, without the dot ("" on Linux). */
export function exeExtension(): string {
  return osValues().exe_extension;
}
