import { invoke } from "./core";

/** Opens a file with its default application, or a folder in the file manager. */
export async function openPath(path: string, openWith?: string): Promise<void> {
  await invoke("plugin:opener|open_path", { path, with: openWith });
}

/** Opens an address with the system's handler for its scheme. */
export async function openUrl(url: string, openWith?: string): Promise<void> {
  await invoke("plugin:opener|open_url", { url, with: openWith });
}

/** Shows the items selected in their folders in the file manager. */
export async function revealItemInDir(path: string | string[]): Promise<void> {
  await invoke("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(path) ? path : [path] });
}
