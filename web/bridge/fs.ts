import { invoke } from "./core";
import type { BaseDirectory } from "./path";

export interface PathOptions {
  /** Makes a relative path relative to this base directory. */
  baseDir?: BaseDirectory;
}

export interface MkdirOptions extends PathOptions {
  /** Creates missing parents; an existing folder is then no error. */
  recursive?: boolean;
}

export interface CopyFileOptions {
  fromPathBaseDir?: BaseDirectory;
  toPathBaseDir?: BaseDirectory;
}

export interface RenameOptions {
  oldPathBaseDir?: BaseDirectory;
  newPathBaseDir?: BaseDirectory;
}

/** The host's file-status record, with its times as dates. */
export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: Date | null;
  atime: Date | null;
  birthtime: Date | null;
  readonly: boolean;
  fileAttributes: number | null;
  dev: number | null;
  ino: number | null;
  mode: number | null;
  nlink: number | null;
  uid: number | null;
  gid: number | null;
  rdev: number | null;
  blksize: number | null;
  blocks: number | null;
}

type RawFileInfo = Omit<FileInfo, "mtime" | "atime" | "birthtime"> & {
  mtime: number | null;
  atime: number | null;
  birthtime: number | null;
};

// File times arrive as whole milliseconds since 1970, or null.
function toDate(ms: number | null | undefined): Date | null {
  return ms == null ? null : new Date(ms);
}

export function exists(path: string, options?: PathOptions): Promise<boolean> {
  return invoke<boolean>("plugin:fs|exists", { path, options });
}

export async function mkdir(path: string, options?: MkdirOptions): Promise<void> {
  await invoke<null>("plugin:fs|mkdir", { path, options });
}

export async function stat(path: string, options?: PathOptions): Promise<FileInfo> {
  const raw = await invoke<RawFileInfo>("plugin:fs|stat", { path, options });
  return {
    ...raw,
    mtime: toDate(raw.mtime),
    atime: toDate(raw.atime),
    birthtime: toDate(raw.birthtime),
  };
}

/** The whole file. The reply is raw bytes, however the bridge hands them over. */
export async function readFile(path: string, options?: PathOptions): Promise<Uint8Array> {
  const reply = await invoke<ArrayBuffer | ArrayBufferView | number[]>("plugin:fs|read_file", {
    path,
    options,
  });
  return toBytes(reply);
}

function toBytes(reply: ArrayBuffer | ArrayBufferView | number[]): Uint8Array {
  if (reply instanceof Uint8Array) return reply;
  if (ArrayBuffer.isView(reply)) {
    return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  }
  if (Array.isArray(reply)) return Uint8Array.from(reply);
  // An ArrayBuffer, possibly from another realm (instanceof would miss it).
  return new Uint8Array(reply as ArrayBuffer);
}

// Raw bodies carry the path and options as headers. Without options the
// header is left out, which the host reads as no options.
function rawHeaders(path: string, options?: PathOptions): Record<string, string> {
  const headers: Record<string, string> = { path: encodeURIComponent(path) };
  if (options !== undefined) headers.options = JSON.stringify(options);
  return headers;
}

/** Writes `data` as the file's whole content; the folder must exist. */
export async function writeFile(
  path: string,
  data: Uint8Array,
  options?: PathOptions,
): Promise<void> {
  await invoke<null>("plugin:fs|write_file", data, { headers: rawHeaders(path, options) });
}

/** Writes `text` as UTF-8. */
export async function writeTextFile(
  path: string,
  text: string,
  options?: PathOptions,
): Promise<void> {
  await invoke<null>("plugin:fs|write_text_file", new TextEncoder().encode(text), {
    headers: rawHeaders(path, options),
  });
}

export interface RemoveOptions extends PathOptions {
  /** Removes a folder with everything in it; links inside are removed, never followed. */
  recursive?: boolean;
}

export async function remove(path: string, options?: RemoveOptions): Promise<void> {
  await invoke<null>("plugin:fs|remove", { path, options });
}

/** Renames (moves) a file or folder; an existing destination file is replaced. */
export async function rename(oldPath: string, newPath: string, options?: RenameOptions): Promise<void> {
  await invoke<null>("plugin:fs|rename", { oldPath, newPath, options });
}

/** Copies a file; the destination is created or replaced. */
export async function copyFile(
  fromPath: string,
  toPath: string,
  options?: CopyFileOptions,
): Promise<void> {
  await invoke<null>("plugin:fs|copy_file", { fromPath, toPath, options });
}
