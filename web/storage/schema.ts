// The schema of "metadata.db". It has no version number: every start runs all
// statements again, so each one must be safe to repeat. The ALTER statements
// bring tables left by older schemas up to date; on a current table SQLite
// refuses them ("duplicate column name") and the start goes on.

export interface SchemaStatement {
  sql: string;
  /** Logged after the statement succeeded, if anything. */
  done?: string;
  /** Present for the tolerated column additions: logged when SQLite refuses one. */
  tolerated?: { line: string; withError: boolean };
}

function column(table: string, name: string, declaration: string): SchemaStatement {
  return {
    sql: `ALTER TABLE ${table} ADD COLUMN ${name} ${declaration}`,
    done: `  ✓ Column added: ${name}`,
    tolerated: { line: `  ℹ️  Column ${name} already exists or error:`, withError: true },
  };
}

export const SCHEMA: readonly SchemaStatement[] = [
  {
    sql: `CREATE TABLE IF NOT EXISTS storage_config (
        id INTEGER PRIMARY KEY,
        storage_path TEXT NOT NULL,
        total_size_bytes INTEGER DEFAULT 0,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
      )`,
    done: "  ✓ Table created: storage_config",
  },
  {
    sql: `CREATE TABLE IF NOT EXISTS file_metadata (
        id TEXT PRIMARY KEY,
        session_id TEXT NOT NULL,
        file_path TEXT NOT NULL,
        file_name TEXT NOT NULL,
        file_hash TEXT,
        file_size INTEGER,
        file_type TEXT,
        modified_at TIMESTAMP,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        shadow_repo_path TEXT,
        git_commit_hash TEXT,
        parent_metadata_id TEXT
      )`,
    done: "  ✓ Table created: file_metadata",
  },
  column("file_metadata", "parent_metadata_id", "TEXT"),
  column("file_metadata", "backup_name", "TEXT"),
  column("file_metadata", "is_full_backup", "INTEGER DEFAULT 0"),
  { sql: "CREATE INDEX IF NOT EXISTS idx_file_hash ON file_metadata(file_hash)" },
  { sql: "CREATE INDEX IF NOT EXISTS idx_file_path ON file_metadata(file_path)" },
  {
    sql: "CREATE INDEX IF NOT EXISTS idx_session_id ON file_metadata(session_id)",
    done: "  ✓ Indexes created",
  },
  {
    sql: `CREATE TABLE IF NOT EXISTS file_contents (
        id TEXT PRIMARY KEY,
        folder_metadata_id TEXT NOT NULL,
        relative_path TEXT NOT NULL,
        file_hash TEXT NOT NULL,
        file_size INTEGER,
        modified_at TIMESTAMP,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        FOREIGN KEY (folder_metadata_id) REFERENCES file_metadata(id)
      )`,
    done: "  ✓ Table created: file_contents",
  },
  { sql: "CREATE INDEX IF NOT EXISTS idx_file_contents_hash ON file_contents(file_hash)" },
  { sql: "CREATE INDEX IF NOT EXISTS idx_file_contents_folder ON file_contents(folder_metadata_id)" },
  {
    sql: "CREATE INDEX IF NOT EXISTS idx_file_contents_path ON file_contents(relative_path)",
    done: "  ✓ Indexes created for file_contents",
  },
  column("file_contents", "change_type", "TEXT"),
  column("file_contents", "backup_file_path", "TEXT"),
  {
    sql: `CREATE TABLE IF NOT EXISTS sessions (
        id TEXT PRIMARY KEY,
        title TEXT NOT NULL,
        start_time TEXT NOT NULL,
        end_time TEXT NOT NULL,
        labels TEXT,
        notes TEXT,
        column_index INTEGER DEFAULT 0,
        created_at TEXT,
        updated_at TEXT
      )`,
    done: "  ✓ Table created: sessions",
  },
  {
    sql: "ALTER TABLE sessions ADD COLUMN column_index INTEGER DEFAULT 0",
    done: "  ✓ Added column_index to sessions table",
    tolerated: { line: "  ✓ column_index already exists in sessions table", withError: false },
  },
  {
    sql: "CREATE INDEX IF NOT EXISTS idx_sessions_time ON sessions(start_time, end_time)",
    done: "  ✓ Indexes created for sessions",
  },
  {
    sql: `CREATE TABLE IF NOT EXISTS timeline_projects (
        id TEXT PRIMARY KEY,
        name TEXT NOT NULL,
        description TEXT,
        color TEXT DEFAULT '#3B82F6',
        created_at TEXT DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT DEFAULT CURRENT_TIMESTAMP
      )`,
    done: "  ✓ Table created: timeline_projects",
  },
  {
    sql: `CREATE TABLE IF NOT EXISTS timeline_milestones (
        id TEXT PRIMARY KEY,
        project_id TEXT NOT NULL,
        title TEXT NOT NULL,
        description TEXT,
        date TEXT NOT NULL,
        status TEXT DEFAULT 'pending',
        agent_task TEXT,
        agent_delivery TEXT,
        agent_todo TEXT,
        position INTEGER DEFAULT 0,
        created_at TEXT DEFAULT CURRENT_TIMESTAMP,
        updated_at TEXT DEFAULT CURRENT_TIMESTAMP,
        FOREIGN KEY (project_id) REFERENCES timeline_projects(id) ON DELETE CASCADE
      )`,
    done: "  ✓ Table created: timeline_milestones",
  },
  { sql: "CREATE INDEX IF NOT EXISTS idx_milestones_project ON timeline_milestones(project_id)" },
  {
    sql: `CREATE TABLE IF NOT EXISTS timeline_chat_history (
        id TEXT PRIMARY KEY,
        project_id TEXT NOT NULL,
        role TEXT NOT NULL,
        content TEXT NOT NULL,
        tool_calls TEXT,
        created_at TEXT DEFAULT CURRENT_TIMESTAMP,
        FOREIGN KEY (project_id) REFERENCES timeline_projects(id) ON DELETE CASCADE
      )`,
    done: "  ✓ Table created: timeline_chat_history",
  },
  { sql: "CREATE INDEX IF NOT EXISTS idx_chat_history_project ON timeline_chat_history(project_id)" },
  {
    sql: `CREATE TABLE IF NOT EXISTS timeline_chat_summaries (
        id TEXT PRIMARY KEY,
        project_id TEXT NOT NULL,
        summary TEXT NOT NULL,
        message_count INTEGER DEFAULT 0,
        created_at TEXT DEFAULT CURRENT_TIMESTAMP,
        FOREIGN KEY (project_id) REFERENCES timeline_projects(id) ON DELETE CASCADE
      )`,
    done: "  ✓ Table created: timeline_chat_summaries",
  },
];
