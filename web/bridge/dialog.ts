import { invoke } from "./core";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  /** With `directory`: allow every depth below a picked folder, not only its entries. */
  recursive?: boolean;
}

export type MessageKind = "info" | "warning" | "error";

export interface MessageDialogOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
}

export interface ConfirmDialogOptions extends MessageDialogOptions {
  cancelLabel?: string;
}

export interface AskDialogOptions {
  title?: string;
  kind?: MessageKind;
  yesLabel?: string;
  noLabel?: string;
}

/**
 * Shows the system's open dialog. Null when cancelled; one path for a single
 * pick; a list with `multiple`, even for one file.
 */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options });
}

// A bare string stands for the title.
function titled<T extends { title?: string }>(options?: string | T): Partial<T> {
  return typeof options === "string" ? ({ title: options } as Partial<T>) : (options ?? {});
}

export async function message(
  text: string,
  options?: string | MessageDialogOptions,
): Promise<void> {
  const o = titled(options);
  await invoke("plugin:dialog|message", {
    message: text,
    title: o.title,
    kind: o.kind,
    okButtonLabel: o.okLabel,
  });
}

export function confirm(text: string, options?: string | ConfirmDialogOptions): Promise<boolean> {
  const o = titled(options);
  return invoke<boolean>("plugin:dialog|confirm", {
    message: text,
    title: o.title,
    kind: o.kind,
    okButtonLabel: o.okLabel,
    cancelButtonLabel: o.cancelLabel,
  });
}

export function ask(text: string, options?: string | AskDialogOptions): Promise<boolean> {
  const o = titled(options);
  return invoke<boolean>("plugin:dialog|ask", {
    message: text,
    title: o.title,
    kind: o.kind,
    yesButtonLabel: o.yesLabel,
    noButtonLabel: o.noLabel,
  });
}
