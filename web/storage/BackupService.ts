import { osValues } from "../bridge/core";
import { copyFile, exists, mkdir, readFile, rename, writeFile, writeTextFile } from "../bridge/fs";
import { backupFolderOf, isPlainName, isSafeRelativePath } from "./paths";
import type {
  BackupManifest,
  BackupStats,
  FileChange,
  ManifestEntry,
  SnapshotFile,
} from "./types";

const two = (n: number) => String(n).padStart(2, "0");

// The longest path component the file systems take, in UTF-8 bytes.
const NAME_MAX = 255;

// Copies of one name in one second, far beyond what picks can start.
const MAX_COPIES_PER_SECOND = 1000;

/** The longest start of `text` within `limit` UTF-8 bytes, cut between whole characters. */
function leadingBytes(text: string, limit: number): string {
  let used = 0;
  let end = 0;
  // By code point, so a surrogate pair stays whole; a lone surrogate counts as the 3 bytes of its stand-in.
  for (const char of text) {
    const code = char.codePointAt(0)!;
    used += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (used > limit) return text.slice(0, end);
    end += char.length;
  }
  return text;
}

export class BackupService {
  private static instance: BackupService | undefined;
  private storagePath = "";

  private constructor() {}

  static getInstance(): BackupService {
    if (!BackupService.instance) BackupService.instance = new BackupService();
    return BackupService.instance;
  }

  setStoragePath(path: string): void {
    this.storagePath = path;
  }

  /**
   * name_YYYY-MM-DD_HH-MM-SS: the local date and time of one clock reading.
   * A further copy of that name and second takes "_2", "_3", ... after it. A
   * name too long for one folder name is shortened; the date, time and
   * number stay whole.
   */
  generateBackupName(name: string, now: Date = new Date(), copy = 1): string {
    const date = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
    const time = `${two(now.getHours())}-${two(now.getMinutes())}-${two(now.getSeconds())}`;
    const suffix = `_${date}_${time}${copy > 1 ? `_${copy}` : ""}`;
    return `${leadingBytes(name, NAME_MAX - suffix.length)}${suffix}`;
  }

  /**
   * Claims a folder of its own under "backups" for one copy of an item: the
   * first free name of this second's. Each folder is made exclusively, so
   * copies of one name started together never share one, and a folder left
   * from before is never copied into.
   */
  async claimBackupFolder(name: string): Promise<{ backupName: string; backupDir: string }> {
    const now = new Date();
    for (let copy = 1; copy <= MAX_COPIES_PER_SECOND; copy++) {
      const backupName = this.generateBackupName(name, now, copy);
      const backupDir = this.backupFolder(backupName);
      try {
        await mkdir(backupDir);
        return { backupName, backupDir };
      } catch (error) {
        // Taken: another copy's, or one from before. Anything else fails the copy.
        if (!(await exists(backupDir))) throw error;
      }
    }
    throw new Error(`No free backup folder for ${name}`);
  }

  private backupFolder(backupName: string): string {
    return backupFolderOf(this.storagePath, backupName, osValues().platform);
  }

  async createBackupDirectory(backupName: string): Promise<string> {
    const backupDir = this.backupFolder(backupName);
    await mkdir(backupDir, { recursive: true });
    await mkdir(`${backupDir}/files`, { recursive: true });
    console.log(`  ✓ Created backup directory: ${backupName}`);
    return backupDir;
  }

  /** Content-addressed: one copy per hash, written once. */
  async copyFileToBackup(sourcePath: string, fileHash: string, backupDir: string): Promise<string> {
    if (!isPlainName(fileHash, osValues().platform)) throw new Error(`Invalid file hash: ${fileHash}`);
    const destination = `${backupDir}/files/${fileHash}`;
    try {
      if (!(await exists(sourcePath))) {
        console.warn(`Source file does not exist: ${sourcePath}`);
        throw new Error(`Source file does not exist: ${sourcePath}`);
      }
      if (await exists(destination)) return destination;

      console.log(`Copying: ${sourcePath.slice(sourcePath.lastIndexOf("/") + 1)} -> ${fileHash.slice(0, 8)}...`);
      try {
        // Written under a temporary name and renamed into place, so that a
        // write cut short never stands under the hash as a finished copy.
        const partial = `${destination}.partial`;
        await writeFile(partial, await readFile(sourcePath));
        await rename(partial, destination);
      } catch (error) {
        console.error("  ✗ Copy error:", error);
        throw error;
      }
      if (!(await exists(destination))) {
        console.error("  ✗ Copy failed - destination file does not exist");
        throw new Error(`Copy failed - destination file does not exist: ${destination}`);
      }
      console.log("  ✓ Copied successfully");
      return destination;
    } catch (error) {
      console.error(`Failed to copy file: ${sourcePath} -> ${destination}`, error);
      throw error;
    }
  }

  detectChanges(currentFiles: SnapshotFile[], previousFiles: SnapshotFile[]): FileChange[] {
    const previous = new Map(previousFiles.map((f) => [f.relative_path, f]));
    const current = new Map(currentFiles.map((f) => [f.relative_path, f]));
    const change = (f: SnapshotFile, change_type: FileChange["change_type"]): FileChange => ({
      relative_path: f.relative_path,
      file_hash: f.file_hash,
      file_size: f.file_size,
      change_type,
    });

    const changes = currentFiles.map((file) => {
      const before = previous.get(file.relative_path);
      if (!before) return change(file, "added");
      return change(file, before.file_hash === file.file_hash ? "unchanged" : "modified");
    });
    for (const file of previousFiles) {
      if (!current.has(file.relative_path)) changes.push(change(file, "deleted"));
    }
    return changes;
  }

  async createManifest(backupDir: string, manifest: BackupManifest): Promise<void> {
    await writeTextFile(`${backupDir}/manifest.json`, JSON.stringify(manifest, null, 2));
    console.log(`  ✓ Created manifest: ${manifest.file_count} files`);
  }

  async readManifest(backupDir: string): Promise<BackupManifest | null> {
    try {
      const bytes = await readFile(`${backupDir}/manifest.json`);
      return JSON.parse(new TextDecoder().decode(bytes)) as BackupManifest;
    } catch (error) {
      console.error("Failed to read manifest:", error);
      return null;
    }
  }

  getBackupStats(changes: Array<FileChange | ManifestEntry>): BackupStats {
    const stats: BackupStats = { added: 0, modified: 0, unchanged: 0, deleted: 0, totalSize: 0 };
    for (const entry of changes) {
      const type = entry.change_type;
      if (type === "added" || type === "modified" || type === "unchanged" || type === "deleted") stats[type]++;
      const size = entry.file_size;
      if (typeof size === "number" && Number.isFinite(size)) stats.totalSize += size;
    }
    return stats;
  }

  /**
   * Rebuilds the backup's tree under RECONSTRUCTED. A marker file beside it
   * says the rebuild ran to its end, so a tree left half-filled by a failed
   * run is completed by the next call instead of being returned as final.
   */
  async reconstructBackup(backupName: string): Promise<string> {
    const backupDir = this.backupFolder(backupName);
    const target = `${backupDir}/RECONSTRUCTED`;
    const marker = `${backupDir}/RECONSTRUCTED.complete`;
    console.log(`🔄 Reconstructing backup: ${backupName}`);

    const manifest = await this.readManifest(backupDir);
    if (!manifest) throw new Error("Manifest not found");
    if (typeof manifest !== "object" || !Array.isArray(manifest.files)) {
      throw new Error("Manifest is malformed: no list of files");
    }
    const parentName = manifest.parent_backup;
    if (parentName != null && parentName !== "" && !isPlainName(parentName, osValues().platform)) {
      throw new Error(`Invalid parent backup name: ${String(parentName)}`);
    }
    const parentDir = parentName ? `${this.storagePath}/backups/${parentName}` : undefined;

    if (await exists(target)) {
      if (await exists(marker)) {
        console.log(`  ✓ Already reconstructed at: ${target}`);
        return target;
      }
      console.log("  ℹ️  Completing an unfinished reconstruction");
    }

    await mkdir(target, { recursive: true });
    let copied = 0;
    let skipped = 0;
    let copyFailed = false;

    for (const entry of manifest.files as unknown[]) {
      const { relative_path, file_hash, change_type, source } = (entry ?? {}) as Partial<ManifestEntry>;
      if (change_type === "deleted") {
        skipped++;
        continue;
      }
      if (!isSafeRelativePath(relative_path) || !isPlainName(file_hash, osValues().platform)) {
        console.warn(`  ⚠️  Unsafe manifest entry skipped: ${String(relative_path)} (${String(file_hash)})`);
        skipped++;
        continue;
      }

      let sourceFile: string;
      if (source === "current") {
        sourceFile = `${backupDir}/files/${file_hash}`;
      } else if (source === "parent") {
        if (!parentDir) {
          console.warn(`  ⚠️  File ${relative_path} references parent but no parent exists`);
          skipped++;
          continue;
        }
        sourceFile = `${parentDir}/files/${file_hash}`;
      } else {
        console.warn(`  ⚠️  Unknown source: ${source}`);
        skipped++;
        continue;
      }

      if (!(await exists(sourceFile))) {
        console.warn(`  ⚠️  Source file not found: ${sourceFile}`);
        skipped++;
        continue;
      }

      const destination = `${target}/${relative_path}`;
      await mkdir(destination.slice(0, destination.lastIndexOf("/")), { recursive: true });
      try {
        await copyFile(sourceFile, destination);
        copied++;
      } catch (error) {
        console.warn(`  ⚠️  Failed to copy ${relative_path}:`, error);
        skipped++;
        copyFailed = true;
      }
    }

    // A refused copy may succeed next time; only a full run is marked final.
    if (!copyFailed) await writeTextFile(marker, new Date().toISOString());

    console.log(`  ✅ Reconstructed ${copied} files (${skipped} skipped)`);
    console.log(`  📁 Location: ${target}`);
    return target;
  }
}
