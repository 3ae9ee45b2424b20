// Path texts as the page sees them: the dialog gives "/" on Linux and "\" on
// Windows. Only Windows separates with "\" (and "/"); elsewhere a "\" is a
// legal character of a name.

/** The text after the last separator; the whole path when that is empty. */
export function itemName(path: string, platform: string): string {
  const name = path.slice(lastSeparator(path, platform) + 1);
  return name === "" ? path : name;
}

/** The text before the last separator, or undefined when there is none. */
export function parentPath(path: string, platform: string): string | undefined {
  const at = lastSeparator(path, platform);
  return at < 0 ? undefined : path.slice(0, at);
}

function lastSeparator(path: string, platform: string): number {
  const slash = path.lastIndexOf("/");
  return platform === "windows" ? Math.max(slash, path.lastIndexOf("\\")) : slash;
}

const DRIVE_PREFIX = /^[A-Za-z]:/;

// Manifests are files on disk and the file-system scope reaches the whole home
// folder, so every name read from one is checked before it becomes a path.

/**
 * One plain path component on the platform: a backup name or a content hash.
 * On Windows "\" is a separator too and "c:" names a drive; elsewhere both
 * are characters of a name, as in the backup names made there.
 */
export function isPlainName(value: unknown, platform: string): value is string {
  if (typeof value !== "string" || value === "" || value === "." || value === "..") return false;
  if (platform !== "windows") return !/[/\0]/.test(value);
  return !/[/\\\0]/.test(value) && !DRIVE_PREFIX.test(value);
}

/** The folder of a backup under the data folder; only a plain name makes one. */
export function backupFolderOf(storagePath: string, backupName: string, platform: string): string {
  if (!isPlainName(backupName, platform)) throw new Error(`Invalid backup name: ${backupName}`);
  return `${storagePath}/backups/${backupName}`;
}

/** A relative path that stays below the folder it is joined to. */
export function isSafeRelativePath(value: unknown): value is string {
  if (typeof value !== "string" || value === "" || value.includes("\0")) return false;
  if (value.startsWith("/") || value.startsWith("\\") || DRIVE_PREFIX.test(value)) return false;
  return !value.split(/[/\\]/).includes("..");
}
