import { exists, mkdir, stat } from "../bridge/fs";
import { appDataDir, BaseDirectory } from "../bridge/path";
import { Database } from "../bridge/sql";
import { BackupService } from "./BackupService";
import { itemName, parentPath } from "./paths";
import { SCHEMA } from "./schema";
import type {
  FileContentRecord,
  FileMetadata,
  FolderHashMatch,
  MilestoneOptions,
  MilestoneUpdates,
  ProjectUpdates,
  SessionInput,
  SessionRecord,
  StorageConfig,
  TimelineChatMessage,
  TimelineChatSummary,
  TimelineMilestone,
  TimelineProject,
} from "./types";

const STORAGE_FOLDERS = ["storage", "storage/files", "storage/diffs", "git-repos", "backups"] as const;

const DEFAULT_PROJECT_COLOR = "#3B82F6";

// The only column names that ever reach statement text.
const PROJECT_COLUMNS = ["name", "description", "color"] as const;
const MILESTONE_COLUMNS = [
  "title",
  "description",
  "date",
  "status",
  "agent_task",
  "agent_delivery",
  "agent_todo",
  "position",
] as const;

const ROBOCOPY_QUIET = ["/NFL", "/NDL", "/NJH", "/NJS", "/NC", "/NS", "/NP"];

type StoredSession = Omit<SessionRecord, "labels"> & { labels: string | null };

const nowText = () => new Date().toISOString();

function notInitialized(): Error {
  return new Error("Database not initialized");
}

function parseLabels(row: StoredSession): SessionRecord {
  return { ...row, labels: row.labels ? (JSON.parse(row.labels) as string[]) : [] };
}

export class StorageService {
  private static instance: StorageService | undefined;
  private db: Database | null = null;
  private storagePath = "";
  private initialized = false;
  private initializing: Promise<void> | null = null;

  private constructor() {}

  static getInstance(): StorageService {
    if (!StorageService.instance) StorageService.instance = new StorageService();
    return StorageService.instance;
  }

  // ---- start and close ------------------------------------------------------

  async initialize(): Promise<void> {
    if (this.initialized) {
      console.log("✅ Storage already initialized");
      return;
    }
    if (this.initializing) {
      console.log("⏳ Storage initialization in progress, waiting...");
      return this.initializing;
    }
    const run = this.doInitialize();
    this.initializing = run;
    try {
      await run;
    } finally {
      this.initializing = null;
    }
  }

  private async doInitialize(): Promise<void> {
    try {
      console.log("🚀 Initializing storage infrastructure...");
      this.storagePath = await appDataDir();
      console.log(`📁 App data directory: ${this.storagePath}`);
      await this.createDirectoryStructure();
      await this.initializeDatabase();
      await this.ensureStorageConfig();
      BackupService.getInstance().setStoragePath(this.storagePath);
      console.log("  ✓ Backup service initialized");
      this.initialized = true;
      console.log("✅ Storage infrastructure initialized successfully!");
    } catch (error) {
      console.error("❌ Failed to initialize storage:", error);
      throw error;
    }
  }

  private async createDirectoryStructure(): Promise<void> {
    console.log("📂 Creating directory structure...");
    for (const folder of STORAGE_FOLDERS) {
      try {
        if (await exists(folder, { baseDir: BaseDirectory.AppData })) {
          console.log(`  ✓ Exists: ${folder}`);
        } else {
          await mkdir(folder, { baseDir: BaseDirectory.AppData, recursive: true });
          console.log(`  ✓ Created: ${folder}`);
        }
      } catch (error) {
        console.error(`  ✗ Failed to create ${folder}:`, error);
        throw error;
      }
    }
    console.log("✅ Directory structure created");
  }

  private async initializeDatabase(): Promise<void> {
    console.log("🗄️  Initializing database...");
    try {
      this.db = await Database.load("sqlite:metadata.db");
      console.log("  ✓ Database loaded");
      for (const statement of SCHEMA) {
        if (statement.tolerated) {
          try {
            await this.db.execute(statement.sql, []);
          } catch (error) {
            const { line, withError } = statement.tolerated;
            if (withError) console.log(line, error);
            else console.log(line);
            continue;
          }
        } else {
          await this.db.execute(statement.sql, []);
        }
        if (statement.done) console.log(statement.done);
      }
      console.log("✅ Database initialized");
    } catch (error) {
      console.error("  ✗ Database initialization failed:", error);
      throw error;
    }
  }

  private async ensureStorageConfig(): Promise<void> {
    const db = this.requireDb();
    console.log("⚙️  Checking storage configuration...");
    try {
      const rows = await db.select<StorageConfig[]>("SELECT * FROM storage_config WHERE id = 1", []);
      if (rows.length === 0) {
        try {
          await db.execute(
            "INSERT OR IGNORE INTO storage_config (id, storage_path, total_size_bytes) VALUES (1, ?, 0)",
            [this.storagePath],
          );
          console.log("  ✓ Created default storage config");
        } catch {
          console.log("  ✓ Storage config already exists (created by concurrent initialization)");
        }
      } else {
        const config = rows[0];
        console.log("  ✓ Storage config exists");
        console.log(`     Path: ${config.storage_path}`);
        console.log(`     Size: ${config.total_size_bytes} bytes`);
      }
      console.log("✅ Storage configuration verified");
    } catch (error) {
      console.error("  ✗ Failed to ensure storage config:", error);
      throw error;
    }
  }

  async getStorageConfig(): Promise<StorageConfig | null> {
    if (!this.db) throw new Error("Database not initialized. Call initialize() first.");
    try {
      const rows = await this.db.select<StorageConfig[]>("SELECT * FROM storage_config WHERE id = 1", []);
      return rows[0] ?? null;
    } catch (error) {
      console.error("Failed to get storage config:", error);
      return null;
    }
  }

  async updateStorageSize(bytes: number): Promise<void> {
    const db = this.requireDb();
    try {
      await db.execute("UPDATE storage_config SET total_size_bytes = ? WHERE id = 1", [bytes]);
      console.log(`Updated storage size: ${bytes} bytes`);
    } catch (error) {
      console.error("Failed to update storage size:", error);
      throw error;
    }
  }

  async close(): Promise<void> {
    if (!this.db) return;
    await this.db.close();
    this.db = null;
    this.initialized = false;
    console.log("✅ Storage closed");
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  getStoragePath(): string {
    return this.storagePath;
  }

  getDatabase(): Database | null {
    return this.db;
  }

  private requireDb(): Database {
    if (!this.db) throw notInitialized();
    return this.db;
  }

  // ---- tracked files and backup copies -------------------------------------

  async trackFile(
    sessionId: string,
    filePath: string,
    // Kept for callers that pass one; the copy runs as one program call and reports no progress.
    _onProgress?: (current: number, total: number) => void,
    parentMetadataId?: string | null,
    skipBackup?: boolean,
  ): Promise<FileMetadata> {
    const db = this.requireDb();
    try {
      console.log(`📎 Tracking file: ${filePath}`);
      const name = itemName(filePath);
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
    } catch (error) {
      console.error("Failed to track file:", error);
      throw error;
    }
  }

  /** Copies the item with the system's copy program; the backup name, or null when the copy failed. */
  private async copyIntoBackup(filePath: string, name: string, type: "file" | "folder"): Promise<string | null> {
    try {
      const backupName = BackupService.getInstance().generateBackupName(name);
      const backupDir = `${this.storagePath}/backups/${backupName}`;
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
        return backupName;
      }
      console.error(`  ❌ Copy failed with code ${reported}`);
      console.error(result.stderr);
      return null;
    } catch (error) {
      console.warn("  ⚠️  Failed to create backup:", error);
      return null;
    }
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
    const db = this.requireDb();
    try {
      return await db.select<T[]>(query, values);
    } catch (error) {
      console.error(failure, error);
      return [];
    }
  }

  async deleteFileMetadata(id: string): Promise<void> {
    const db = this.requireDb();
    try {
      console.log(`🗑️  Deleting file metadata: ${id}`);
      // Contents rows first: the foreign key is enforced.
      await db.execute("DELETE FROM file_contents WHERE folder_metadata_id = ?", [id]);
      await db.execute("DELETE FROM file_metadata WHERE id = ?", [id]);
      console.log("  ✓ File metadata deleted");
    } catch (error) {
      console.error("Failed to delete file metadata:", error);
      throw error;
    }
  }

  async deleteSessionFiles(sessionId: string): Promise<void> {
    const db = this.requireDb();
    try {
      console.log(`🗑️  Deleting all files for session: ${sessionId}`);
      const files = await this.getSessionFiles(sessionId);
      for (const file of files) {
        if (file.file_type === "folder") {
          await db.execute("DELETE FROM file_contents WHERE folder_metadata_id = ?", [file.id]);
        }
      }
      await db.execute("DELETE FROM file_metadata WHERE session_id = ?", [sessionId]);
      console.log(`  ✓ Deleted ${files.length} file(s) for session`);
    } catch (error) {
      console.error("Failed to delete session files:", error);
      throw error;
    }
  }

  async findFoldersWithFileHash(hash: string): Promise<FolderHashMatch[]> {
    const db = this.requireDb();
    try {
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
    } catch (error) {
      console.error("Failed to find folders with file hash:", error);
      return [];
    }
  }

  /** Shared distinct content hashes, as a percentage of the larger folder's. */
  async calculateFolderSimilarity(firstFolderId: string, secondFolderId: string): Promise<number> {
    this.requireDb();
    try {
      const first = await this.getFolderContents(firstFolderId);
      const second = await this.getFolderContents(secondFolderId);
      if (first.length === 0 || second.length === 0) return 0;
      const a = new Set(first.map((f) => f.file_hash));
      const b = new Set(second.map((f) => f.file_hash));
      let shared = 0;
      for (const hash of a) if (b.has(hash)) shared++;
      return (shared / Math.max(a.size, b.size)) * 100;
    } catch (error) {
      console.error("Failed to calculate folder similarity:", error);
      return 0;
    }
  }

  // ---- sessions -------------------------------------------------------------

  /**
   * Writes the session's row. An existing row keeps its created_at unless the
   * caller states one: the calendar saves every session again on each change.
   */
  async saveSession(session: SessionInput): Promise<void> {
    const db = this.requireDb();
    try {
      const row = sessionRow(session, nowText());
      await db.execute(upsertText("VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", row.keepCreated), row.values);
    } catch (error) {
      console.error("Failed to save session:", error);
      throw error;
    }
  }

  /**
   * Many rows per statement: a pass over a whole calendar would otherwise
   * wait for one round trip per session. Each statement is atomic on its own;
   * the statements are not bound together (no transaction spans two calls).
   * An element that cannot become a row ends the call after the ones before
   * it are written, as saving them one by one would.
   */
  async saveSessions(sessions: SessionInput[]): Promise<void> {
    const db = this.requireDb();
    try {
      const now = nowText();
      const zone = machineZone();
      // The last input of an id decides its row, as it would one by one.
      const rows = new Map<string, SessionRow>();
      let failure: unknown = undefined;
      for (const session of sessions) {
        try {
          const row = sessionRow(session, now, zone);
          rows.delete(session.id);
          rows.set(session.id, row);
        } catch (error) {
          console.error("Failed to save session:", error);
          failure = error;
          break;
        }
      }
      for (const keepCreated of [true, false]) {
        const group = [...rows.values()].filter((row) => row.keepCreated === keepCreated);
        for (let i = 0; i < group.length; i += SESSION_ROWS_PER_STATEMENT) {
          const chunk = group.slice(i, i + SESSION_ROWS_PER_STATEMENT);
          const statement = sessionsUpsert(chunk, keepCreated, now);
          await db.execute(statement.query, statement.values);
        }
      }
      if (failure !== undefined) throw failure;
      console.log(`✅ Saved ${sessions.length} sessions to database`);
    } catch (error) {
      console.error("Failed to save sessions:", error);
      throw error;
    }
  }

  async loadSessions(): Promise<SessionRecord[]> {
    const db = this.requireDb();
    try {
      const rows = await db.select<StoredSession[]>("SELECT * FROM sessions ORDER BY start_time ASC", []);
      return rows.map(parseLabels);
    } catch (error) {
      console.error("Failed to load sessions:", error);
      return [];
    }
  }

  async getSession(id: string): Promise<SessionRecord | null> {
    const db = this.requireDb();
    try {
      const rows = await db.select<StoredSession[]>("SELECT * FROM sessions WHERE id = ?", [id]);
      return rows.length === 0 ? null : parseLabels(rows[0]);
    } catch (error) {
      console.error("Failed to get session:", error);
      return null;
    }
  }

  async deleteSession(id: string): Promise<void> {
    const db = this.requireDb();
    try {
      await db.execute("DELETE FROM sessions WHERE id = ?", [id]);
      console.log(`✅ Deleted session ${id} from database`);
    } catch (error) {
      console.error("Failed to delete session:", error);
      throw error;
    }
  }

  async deleteAllSessions(): Promise<void> {
    const db = this.requireDb();
    try {
      await db.execute("DELETE FROM sessions", []);
      console.log("✅ Deleted all sessions from database");
    } catch (error) {
      console.error("Failed to delete all sessions:", error);
      throw error;
    }
  }

  // ---- timeline: projects ---------------------------------------------------
  // The timeline methods let the bridge's errors pass unchanged.

  async createTimelineProject(name: string, description?: string, color?: string): Promise<TimelineProject> {
    const db = this.requireDb();
    const id = crypto.randomUUID();
    const now = nowText();
    const project: TimelineProject = {
      id,
      name,
      description: description || null,
      color: color || DEFAULT_PROJECT_COLOR,
      created_at: now,
      updated_at: now,
    };
    await db.execute(
      `INSERT INTO timeline_projects (id, name, description, color, created_at, updated_at)
        VALUES (?, ?, ?, ?, ?, ?)`,
      [project.id, project.name ?? null, project.description, project.color, now, now],
    );
    return project;
  }

  async getTimelineProjects(): Promise<TimelineProject[]> {
    return this.requireDb().select<TimelineProject[]>("SELECT * FROM timeline_projects ORDER BY created_at DESC", []);
  }

  async getTimelineProject(id: string): Promise<TimelineProject | null> {
    const rows = await this.requireDb().select<TimelineProject[]>("SELECT * FROM timeline_projects WHERE id = ?", [id]);
    return rows[0] ?? null;
  }

  async updateTimelineProject(id: string, updates: ProjectUpdates): Promise<void> {
    await this.update("timeline_projects", PROJECT_COLUMNS, id, updates);
  }

  /**
   * One statement: the schema's ON DELETE CASCADE removes the milestones, chat
   * messages and summaries with the project, so a refusal leaves all or nothing.
   */
  async deleteTimelineProject(id: string): Promise<void> {
    await this.requireDb().execute("DELETE FROM timeline_projects WHERE id = ?", [id]);
  }

  // ---- timeline: milestones -------------------------------------------------

  async createTimelineMilestone(
    projectId: string,
    title: string,
    date: string,
    options: MilestoneOptions = {},
  ): Promise<TimelineMilestone> {
    const db = this.requireDb();
    const id = crypto.randomUUID();
    const now = nowText();
    // Read even when a position is given: every creation sends the same two statements.
    const rows = await db.select<Array<{ max_pos: number | null }>>(
      "SELECT COALESCE(MAX(position), -1) as max_pos FROM timeline_milestones WHERE project_id = ?",
      [projectId],
    );
    const given = options.position;
    const position = given === undefined || given === null ? (rows[0]?.max_pos ?? -1) + 1 : given;
    const milestone: TimelineMilestone = {
      id,
      project_id: projectId,
      title,
      description: options.description || null,
      date,
      status: options.status || "pending",
      agent_task: options.agent_task || null,
      agent_delivery: options.agent_delivery || null,
      agent_todo: options.agent_todo || null,
      position,
      created_at: now,
      updated_at: now,
    };
    await db.execute(
      `INSERT INTO timeline_milestones
        (id, project_id, title, description, date, status, agent_task, agent_delivery, agent_todo, position, created_at, updated_at)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      [
        id,
        projectId ?? null,
        title ?? null,
        milestone.description,
        date ?? null,
        milestone.status,
        milestone.agent_task,
        milestone.agent_delivery,
        milestone.agent_todo,
        position,
        now,
        now,
      ],
    );
    return milestone;
  }

  async getTimelineMilestones(projectId: string): Promise<TimelineMilestone[]> {
    return this.requireDb().select<TimelineMilestone[]>(
      "SELECT * FROM timeline_milestones WHERE project_id = ? ORDER BY date ASC, position ASC",
      [projectId],
    );
  }

  async updateTimelineMilestone(id: string, updates: MilestoneUpdates): Promise<void> {
    await this.update("timeline_milestones", MILESTONE_COLUMNS, id, updates);
  }

  async deleteTimelineMilestone(id: string): Promise<void> {
    await this.requireDb().execute("DELETE FROM timeline_milestones WHERE id = ?", [id]);
  }

  /** SET list from the table's fixed column list; other keys of `updates` are ignored. */
  private async update(
    table: "timeline_projects" | "timeline_milestones",
    columns: readonly string[],
    id: string,
    updates: object,
  ): Promise<void> {
    const db = this.requireDb();
    const given = updates as Record<string, unknown>;
    const set = ["updated_at = ?"];
    const values: unknown[] = [nowText()];
    for (const column of columns) {
      if (given[column] !== undefined) {
        set.push(`${column} = ?`);
        values.push(given[column]);
      }
    }
    values.push(id);
    await db.execute(`UPDATE ${table} SET ${set.join(", ")} WHERE id = ?`, values);
  }

  // ---- timeline: chat -------------------------------------------------------

  async addTimelineChatMessage(
    projectId: string,
    role: string,
    content: string,
    toolInfo?: unknown,
  ): Promise<TimelineChatMessage> {
    const db = this.requireDb();
    const id = crypto.randomUUID();
    const now = nowText();
    const toolCalls = toolInfo === undefined || toolInfo === null ? null : JSON.stringify(toolInfo);
    await db.execute(
      `INSERT INTO timeline_chat_history (id, project_id, role, content, tool_calls, created_at)
        VALUES (?, ?, ?, ?, ?, ?)`,
      [id, projectId ?? null, role ?? null, content ?? null, toolCalls, now],
    );
    return { id, project_id: projectId, role, content, tool_calls: toolCalls, created_at: now };
  }

  /** With a limit: the newest `limit` messages; always returned oldest first. */
  async getTimelineChatHistory(projectId: string, limit?: number): Promise<TimelineChatMessage[]> {
    const db = this.requireDb();
    if (limit) {
      const rows = await db.select<TimelineChatMessage[]>(
        "SELECT * FROM timeline_chat_history WHERE project_id = ? ORDER BY created_at DESC LIMIT ?",
        [projectId, limit],
      );
      return rows.reverse();
    }
    return db.select<TimelineChatMessage[]>(
      "SELECT * FROM timeline_chat_history WHERE project_id = ? ORDER BY created_at ASC",
      [projectId],
    );
  }

  async addTimelineChatSummary(projectId: string, summary: string, messageCount: number): Promise<TimelineChatSummary> {
    const db = this.requireDb();
    const id = crypto.randomUUID();
    const now = nowText();
    await db.execute(
      `INSERT INTO timeline_chat_summaries (id, project_id, summary, message_count, created_at)
        VALUES (?, ?, ?, ?, ?)`,
      [id, projectId ?? null, summary ?? null, messageCount ?? null, now],
    );
    return { id, project_id: projectId, summary, message_count: messageCount ?? null, created_at: now };
  }

  async getTimelineChatSummaries(projectId: string): Promise<TimelineChatSummary[]> {
    return this.requireDb().select<TimelineChatSummary[]>(
      "SELECT * FROM timeline_chat_summaries WHERE project_id = ? ORDER BY created_at ASC",
      [projectId],
    );
  }

  async clearOldTimelineChatMessages(projectId: string, keepCount: number): Promise<void> {
    const db = this.requireDb();
    const kept = await db.select<Array<{ id: string }>>(
      "SELECT id FROM timeline_chat_history WHERE project_id = ? ORDER BY created_at DESC LIMIT ?",
      [projectId, keepCount],
    );
    if (kept.length === 0) return;
    const marks = kept.map(() => "?").join(",");
    await db.execute(`DELETE FROM timeline_chat_history WHERE project_id = ? AND id NOT IN (${marks})`, [
      projectId,
      ...kept.map((row) => row.id),
    ]);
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
    return ["robocopy", [parentPath(source) ?? ".", backupDir, itemName(source), ...ROBOCOPY_QUIET]];
  }
  if (isFolder) return ["rsync", ["-a", "--exclude", ".git", `${source}/`, `${backupDir}/`]];
  return ["rsync", ["-a", source, `${backupDir}/`]];
}

const machineZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone;

// At most eight values a row; well below SQLite's limit of bound values per statement.
const SESSION_ROWS_PER_STATEMENT = 500;

interface SessionRow {
  keepCreated: boolean;
  values: unknown[];
}

// Wall-clock times already turned into instants, per machine zone: a mirror
// pass writes the same few hundred times again after every change.
const instantTexts = new Map<string, string>();

/** Local wall-clock fields as UTC time text, carried over as the Date constructor carries them. */
function localTimeText(zone: string, year: number, month: number, day: number, hour: number, minute: number): string {
  const key = `${zone}|${year}|${month}|${day}|${hour}|${minute}`;
  let text = instantTexts.get(key);
  if (text === undefined) {
    text = new Date(year, month - 1, day, hour, minute, 0, 0).toISOString();
    if (instantTexts.size > 50_000) instantTexts.clear();
    instantTexts.set(key, text);
  }
  return text;
}

/** The row of a session: wall-clock times on its date, as UTC time text. */
function sessionRow(session: SessionInput, now: string, zone = machineZone()): SessionRow {
  const [year, month, day] = session.date.split("-").map(Number);
  const start = localTimeText(zone, year, month, day, session.startHour, session.startMinute);
  const end = localTimeText(zone, year, month, day, session.endHour, session.endMinute);
  const keepCreated = session.createdAt === undefined;
  const createdAt = keepCreated ? now : new Date(session.createdAt!).toISOString();
  return {
    keepCreated,
    values: [
      session.id,
      session.title,
      start,
      end,
      JSON.stringify(session.labels),
      session.notes || null,
      session.column ?? 0,
      createdAt,
      now,
    ],
  };
}

/**
 * Many rows in one statement. The time of the save is bound once for all rows
 * (and the creation time too, unless the callers state one): the size of the
 * statement is most of what its passage costs.
 */
function sessionsUpsert(rows: SessionRow[], keepCreated: boolean, now: string) {
  // id to column_index, then created_at when it was stated.
  const own = keepCreated ? 7 : 8;
  const tuple = `(${Array.from({ length: own }, () => "?").join(", ")})`;
  const columns = Array.from({ length: own }, (_, i) => `column${i + 1}`).join(", ");
  const shared = keepCreated ? "?, ?" : "?";
  const values: unknown[] = keepCreated ? [now, now] : [now];
  for (const row of rows) values.push(...row.values.slice(0, own));
  // "WHERE true" keeps the upsert clause from being read as part of the select.
  const source = `SELECT ${columns}, ${shared} FROM (VALUES ${rows.map(() => tuple).join(", ")}) WHERE true`;
  return { query: upsertText(source, keepCreated), values };
}

function upsertText(source: string, keepCreated: boolean): string {
  return `INSERT INTO sessions
          (id, title, start_time, end_time, labels, notes, column_index, created_at, updated_at)
          ${source}
          ON CONFLICT(id) DO UPDATE SET
          title = excluded.title, start_time = excluded.start_time, end_time = excluded.end_time,
          labels = excluded.labels, notes = excluded.notes, column_index = excluded.column_index,${
            keepCreated ? "" : " created_at = excluded.created_at,"
          } updated_at = excluded.updated_at`;
}
