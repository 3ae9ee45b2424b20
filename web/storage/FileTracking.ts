import { osValues } from "../bridge/core";
import { remove, stat } from "../bridge/fs";
import { onStop } from "../bridge/stop";
import { BackupService } from "./BackupService";
import { backupFolderOf, isPlainName, itemName, parentPath } from "./paths";
import { nowText, statementChunks, StorageCore } from "./StorageCore";
import type { FileContentRecord, FileMetadata, FolderHashMatch } from "./types";

const ROBOCOPY_QUIET = ["/NFL", "/NDL", "/NJH", "/NJS", "/NC", "/NS", "/NP"];

/** Tracked files and their backup copies. */
export class FileTracking extends StorageCore {
  /**
   * A stop waits for a tracking under way. The host has ended its copy
   * program by then; a tracking that has not written its row writes none and
   * takes its copy back, so the item stays linked without a backup and
   * nothing under "backups" is left that no row names.
   */
  trackFile(
    sessionId: string,
    filePath: string,
    onProgress?: (current: number, total: number) => void,
    parentMetadataId?: string | null,
    skipBackup?: boolean,
  ): Promise<FileMetadata> {
    let stopping = false;
    const tracking = this.track(() => stopping, sessionId, filePath, onProgress, parentMetadataId, skipBackup);
    const forget = onStop(() => {
      stopping = true;
      return tracking.catch(() => {});
    });
    void tracking.then(forget, forget);
    return tracking;
  }

  private async track(
    stopping: () => boolean,
    sessionId: string,
    filePath: string,
    // Kept for callers that pass one; the copy runs as one program call and reports no progress.
    _onProgress?: (current: number, total: number) => void,
    parentMetadataId?: string | null,
    skipBackup?: boolean,
  ): Promise<FileMetadata> {
    return this.writing("Failed to track file:", async (db) => {
      console.log(`📎 Tracking file: ${filePath}`);
      const name = itemName(filePath, osValues().platform);
      const info = await stat(filePath);
      const type = info.isDirectory ? "folder" : "file";
      const size = info.size || 0;
      console.log("  📦 Skipping hash - will copy directly");
      const id = crypto.randomUUID();
      const modifiedAt = info.mtime ? info.mtime.toISOString() : null;

      let backupName: string | null = null;
      let isFullBackup = 0;
      if (!skipBackup) {
        backupName = await this.copyIntoBackup(filePath, name, type);
        isFullBackup = backupName ? 1 : 0;
      }
      try {
        if (stopping()) throw new Error(`the program is ending: ${name} is not tracked`);
        // Until "Save" stores the item, nothing else names its row.
        this.removals?.aboutToWrite({ files: [id] });
      } catch (error) {
        if (backupName) await this.takeBack(backupName);
        throw error;
      }

      await db.execute(
        `INSERT INTO file_metadata
          (id, session_id, file_path, file_name, file_hash, file_size, file_type, modified_at, backup_name, is_full_backup, parent_metadata_id)
          VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
        [id, sessionId, filePath, name, null, size, type, modifiedAt, backupName, isFullBackup, parentMetadataId ?? null],
      );
      console.log(`  ✓ File tracked with ID: ${id}`);
      return {
        id,
        session_id: sessionId,
        file_path: filePath,
        file_name: name,
        file_hash: null,
        file_size: size,
        file_type: type,
        modified_at: modifiedAt,
        created_at: nowText(),
        shadow_repo_path: null,
        git_commit_hash: null,
        parent_metadata_id: parentMetadataId ?? null,
        backup_name: backupName,
        is_full_backup: isFullBackup,
      };
    });
  }

  /**
   * Copies the item with the system's copy program into a folder of its own;
   * the backup name, or null when the copy failed. A failed copy's folder
   * goes again (a copy cut short by the program's stop too).
   */
  private async copyIntoBackup(filePath: string, name: string, type: "file" | "folder"): Promise<string | null> {
    let backupName: string | null = null;
    try {
      // By the rule the removal of an unused copy checks, so every copy made can be taken back.
      const claimed = await BackupService.getInstance().claimBackupFolder(name);
      backupName = claimed.backupName;
      if (await this.copy(filePath, claimed.backupName, claimed.backupDir, type)) return backupName;
    } catch (error) {
      console.warn("  ⚠️  Failed to create backup:", error);
    }
    if (backupName !== null) await this.takeBack(backupName);
    return null;
  }

  /** Removes a copy's folder, unless a row names it. */
  private async takeBack(backupName: string): Promise<void> {
    await this.removeUnusedBackup(backupName).catch(() => {});
  }

  /** Whether the copy program made the whole copy. */
  private async copy(filePath: string, backupName: string, backupDir: string, type: "file" | "folder"): Promise<boolean> {
    console.log(`\n💾 Creating backup: ${backupName}`);
    console.log(`  Source: ${filePath}`);
    console.log(`  Destination: ${backupDir}`);

    const { Command } = await import("../bridge/shell");
    const { platform } = await import("../bridge/os");
    const os = platform();
    const isFolder = type === "folder";
    console.log(isFolder ? `  📦 Copying folder (${os})...` : `  📄 Copying file (${os})...`);

    const [program, args] = copyCommand(os, filePath, backupDir, isFolder);
    const result = await Command.create(program, args, {}).execute();
    // robocopy's codes 0 to 7 all mean nothing failed; a negative code is a crash status, not success.
    const reported = result.code;
    const code = program === "robocopy" && reported !== null && reported >= 0 && reported <= 7 ? 0 : reported;
    if (code === 0) {
      console.log(isFolder ? "  ✅ Backup created successfully" : "  ✅ File backup created successfully");
      return true;
    }
    console.error(`  ❌ Copy failed with code ${reported}`);
    console.error(result.stderr);
    return false;
  }

  async getSessionFiles(sessionId: string): Promise<FileMetadata[]> {
    return this.readList(
      "SELECT * FROM file_metadata WHERE session_id = ? ORDER BY created_at DESC",
      [sessionId],
      "Failed to get session files:",
    );
  }

  async findFilesByHash(hash: string): Promise<FileMetadata[]> {
    return this.readList(
      "SELECT * FROM file_metadata WHERE file_hash = ? ORDER BY created_at DESC",
      [hash],
      "Failed to find files by hash:",
    );
  }

  async findFilesByPath(path: string): Promise<FileMetadata[]> {
    return this.readList(
      "SELECT * FROM file_metadata WHERE file_path = ? ORDER BY created_at DESC",
      [path],
      "Failed to find files by path:",
    );
  }

  async getPreviousTrackedFolders(): Promise<FileMetadata[]> {
    return this.readList(
      `SELECT * FROM file_metadata
        WHERE file_type = 'folder'
        AND shadow_repo_path IS NOT NULL
        ORDER BY created_at DESC`,
      [],
      "Failed to get previous tracked folders:",
    );
  }

  async getFolderContents(folderMetadataId: string): Promise<FileContentRecord[]> {
    return this.readList(
      "SELECT * FROM file_contents WHERE folder_metadata_id = ? ORDER BY relative_path ASC",
      [folderMetadataId],
      "Failed to get folder contents:",
    );
  }

  private async readList<T>(query: string, values: unknown[], failure: string): Promise<T[]> {
    return this.reading<T[]>(failure, [], (db) => db.select<T[]>(query, values));
  }

  async deleteFileMetadata(id: string): Promise<void> {
    await this.writing("Failed to delete file metadata:", async (db) => {
      console.log(`🗑️  Deleting file metadata: ${id}`);
      // Contents rows first: the foreign key is enforced.
      await db.execute("DELETE FROM file_contents WHERE folder_metadata_id = ?", [id]);
      await db.execute("DELETE FROM file_metadata WHERE id = ?", [id]);
      this.removals?.removed({ files: [id] });
      console.log("  ✓ File metadata deleted");
    });
  }

  /**
   * Removes a backup folder that no row names any more: rows written before
   * every copy had a folder of its own may share one. Only a plain folder
   * name directly under "backups" is ever removed.
   */
  async removeUnusedBackup(backupName: string): Promise<void> {
    const platform = osValues().platform;
    if (!isPlainName(backupName, platform) || this.storagePath === "") return;
    await this.writing("Failed to remove backup copy:", async (db) => {
      const named = await db.select<unknown[]>("SELECT id FROM file_metadata WHERE backup_name = ? LIMIT 1", [backupName]);
      if (named.length > 0) return;
      await remove(backupFolderOf(this.storagePath, backupName, platform), { recursive: true });
      console.log(`🗑️  Removed backup copy: ${backupName}`);
    });
  }

  async deleteSessionFiles(sessionId: string): Promise<void> {
    await this.writing("Failed to delete session files:", async (db) => {
      console.log(`🗑️  Deleting all files for session: ${sessionId}`);
      const files = await this.getSessionFiles(sessionId);
      for (const file of files) {
        if (file.file_type === "folder") {
          await db.execute("DELETE FROM file_contents WHERE folder_metadata_id = ?", [file.id]);
        }
      }
      await db.execute("DELETE FROM file_metadata WHERE session_id = ?", [sessionId]);
      this.removals?.removed({ files: files.map((file) => file.id) });
      console.log(`  ✓ Deleted ${files.length} file(s) for session`);
    });
  }

  /** Removes the rows of these ids, their folder contents first; the backup copies stay, as a deleted session's do. */
  async deleteFileRows(ids: readonly string[]): Promise<void> {
    await this.writing("Failed to delete file metadata:", async (db) => {
      for (const chunk of statementChunks(ids)) {
        const marks = chunk.map(() => "?").join(", ");
        // Contents rows first: the foreign key is enforced.
        await db.execute(`DELETE FROM file_contents WHERE folder_metadata_id IN (${marks})`, chunk);
        await db.execute(`DELETE FROM file_metadata WHERE id IN (${marks})`, chunk);
        this.removals?.removed({ files: chunk });
      }
      console.log(`🗑️  Deleted ${ids.length} file row(s) a change had left to remove`);
    });
  }

  async findFoldersWithFileHash(hash: string): Promise<FolderHashMatch[]> {
    return this.reading<FolderHashMatch[]>("Failed to find folders with file hash:", [], async (db) => {
      const rows = await db.select<FileContentRecord[]>("SELECT * FROM file_contents WHERE file_hash = ?", [hash]);
      const groups = new Map<string, FileContentRecord[]>();
      for (const row of rows) {
        const group = groups.get(row.folder_metadata_id);
        if (group) group.push(row);
        else groups.set(row.folder_metadata_id, [row]);
      }
      const matches: FolderHashMatch[] = [];
      for (const [folderId, matchingFiles] of groups) {
        const folder = await db.select<FileMetadata[]>("SELECT * FROM file_metadata WHERE id = ?", [folderId]);
        if (folder.length > 0) matches.push({ folderMetadata: folder[0], matchingFiles });
      }
      return matches;
    });
  }

  /** Shared distinct content hashes, as a percentage of the larger folder's. */
  async calculateFolderSimilarity(firstFolderId: string, secondFolderId: string): Promise<number> {
    return this.reading("Failed to calculate folder similarity:", 0, async () => {
      const first = await this.getFolderContents(firstFolderId);
      const second = await this.getFolderContents(secondFolderId);
      if (first.length === 0 || second.length === 0) return 0;
      const a = new Set(first.map((f) => f.file_hash));
      const b = new Set(second.map((f) => f.file_hash));
      let shared = 0;
      for (const hash of a) if (b.has(hash)) shared++;
      return (shared / Math.max(a.size, b.size)) * 100;
    });
  }
}

/** The copy program and its arguments: robocopy on Windows, rsync elsewhere. */
function copyCommand(
  platform: string,
  source: string,
  backupDir: string,
  isFolder: boolean,
): [program: "robocopy" | "rsync", args: string[]] {
  if (platform === "windows") {
    if (isFolder) return ["robocopy", [source, backupDir, "/E", "/XD", ".git", ...ROBOCOPY_QUIET]];
    // A bare name has no folder part; robocopy then copies from the working folder.
    return ["robocopy", [parentPath(source, platform) ?? ".", backupDir, itemName(source, platform), ...ROBOCOPY_QUIET]];
  }
  // The trailing "/" makes rsync enter what a linked folder names, while links
  // inside stay links; a linked file needs -L to be copied by its content.
  if (isFolder) return ["rsync", ["-a", "--exclude", ".git", `${source}/`, `${backupDir}/`]];
  return ["rsync", ["-a", "-L", source, `${backupDir}/`]];
}
