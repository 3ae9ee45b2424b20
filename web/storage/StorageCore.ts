import { exists, mkdir } from "../bridge/fs";
import { appDataDir, BaseDirectory } from "../bridge/path";
import { Database } from "../bridge/sql";
import { BackupService } from "./BackupService";
import { SCHEMA } from "./schema";
import type { RemovalLog, StorageConfig } from "./types";

const STORAGE_FOLDERS = ["storage", "storage/files", "storage/diffs", "git-repos", "backups"] as const;

export const nowText = () => new Date().toISOString();

// At most eight values a row (one an id when deleting); well below SQLite's limit of bound values per statement.
const ROWS_PER_STATEMENT = 500;

/** `items` in runs of as many rows as one statement takes. */
export function* statementChunks<T>(items: readonly T[]): Generator<T[]> {
  for (let i = 0; i < items.length; i += ROWS_PER_STATEMENT) yield items.slice(i, i + ROWS_PER_STATEMENT);
}

/**
 * Start-up, schema and the open database: the base of `StorageService`, which
 * adds one concern per layer (files, sessions, timeline) on top of it.
 */
export class StorageCore {
  protected db: Database | null = null;
  protected storagePath = "";
  private initialized = false;
  private initializing: Promise<void> | null = null;
  /** Told of the rows written ahead of the calendar's stored text and of every row removed; none until the calendar loads. */
  protected removals: RemovalLog | null = null;

  protected constructor() {}

  keepRemovalsIn(log: RemovalLog | null): void {
    this.removals = log;
  }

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
    await this.writing("Failed to update storage size:", async (db) => {
      await db.execute("UPDATE storage_config SET total_size_bytes = ? WHERE id = 1", [bytes]);
      console.log(`Updated storage size: ${bytes} bytes`);
    });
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

  protected requireDb(): Database {
    if (!this.db) throw new Error("Database not initialized");
    return this.db;
  }

  /** A write on the open database: a failure is logged after `failure` and passed on. */
  protected async writing<T>(failure: string, work: (db: Database) => Promise<T>): Promise<T> {
    const db = this.requireDb();
    try {
      return await work(db);
    } catch (error) {
      console.error(failure, error);
      throw error;
    }
  }

  /** A read on the open database: a failure is logged after `failure` and answered with `fallback`. */
  protected async reading<T>(failure: string, fallback: T, work: (db: Database) => Promise<T>): Promise<T> {
    const db = this.requireDb();
    try {
      return await work(db);
    } catch (error) {
      console.error(failure, error);
      return fallback;
    }
  }
}
