import { invoke } from "./core";

/** Base-directory numbers, shared with the host. */
export enum BaseDirectory {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
}

/** The absolute path of a base directory; the folder need not exist. */
export function resolveDirectory(directory: BaseDirectory): Promise<string> {
  return invoke<string>("plugin:path|resolve_directory", { directory });
}

export function appDataDir(): Promise<string> {
  return resolveDirectory(BaseDirectory.AppData);
}

export function appConfigDir(): Promise<string> {
  return resolveDirectory(BaseDirectory.AppConfig);
}

export function homeDir(): Promise<string> {
  return resolveDirectory(BaseDirectory.Home);
}

/** Joins path segments with the host's separator. */
export function join(...paths: string[]): Promise<string> {
  return invoke<string>("plugin:path|join", { paths });
}
