// Row and record shapes of "metadata.db" and of the snapshot backups.
// Rows come back from the SQL plugin keyed by column name, in column order.

export interface StorageConfig {
  id: number;
  storage_path: string;
  total_size_bytes: number;
  created_at: string;
}

export interface FileMetadata {
  id: string;
  session_id: string;
  file_path: string;
  file_name: string;
  file_hash: string | null;
  file_size: number;
  file_type: "file" | "folder";
  modified_at: string | null;
  created_at: string;
  shadow_repo_path: string | null;
  git_commit_hash: string | null;
  parent_metadata_id: string | null;
  backup_name: string | null;
  is_full_backup: number;
}

export interface FileContentRecord {
  id: string;
  folder_metadata_id: string;
  relative_path: string;
  file_hash: string;
  file_size: number | null;
  modified_at: string | null;
  created_at: string;
  change_type: ChangeType | null;
  backup_file_path: string | null;
}

export interface FolderHashMatch {
  folderMetadata: FileMetadata;
  matchingFiles: FileContentRecord[];
}

export interface SessionInput {
  id: string;
  title: string;
  /** YYYY-MM-DD */
  date: string;
  startHour: number;
  startMinute: number;
  endHour: number;
  endMinute: number;
  labels: string[];
  notes?: string;
  column?: number;
  createdAt?: Date | string | number;
}

export interface SessionRecord {
  id: string;
  title: string;
  start_time: string;
  end_time: string;
  labels: string[];
  notes: string | null;
  column_index: number;
  created_at: string;
  updated_at: string;
}

export interface TimelineProject {
  id: string;
  name: string;
  description: string | null;
  color: string;
  created_at: string;
  updated_at: string;
}

export type MilestoneStatus = "pending" | "in_progress" | "completed" | "blocked";

export interface TimelineMilestone {
  id: string;
  project_id: string;
  title: string;
  description: string | null;
  date: string;
  status: MilestoneStatus | string;
  agent_task: string | null;
  agent_delivery: string | null;
  agent_todo: string | null;
  position: number;
  created_at: string;
  updated_at: string;
}

export interface MilestoneOptions {
  description?: string | null;
  status?: MilestoneStatus | string | null;
  agent_task?: string | null;
  agent_delivery?: string | null;
  agent_todo?: string | null;
  position?: number | null;
}

export type ProjectUpdates = Partial<Pick<TimelineProject, "name" | "description" | "color">>;

/** The milestone columns an update writes, in the order it writes them; no other key reaches the row. */
export const MILESTONE_COLUMNS = [
  "title",
  "description",
  "date",
  "status",
  "agent_task",
  "agent_delivery",
  "agent_todo",
  "position",
] as const;

export type MilestoneUpdates = Partial<Pick<TimelineMilestone, (typeof MILESTONE_COLUMNS)[number]>>;

export interface TimelineChatMessage {
  id: string;
  project_id: string;
  role: string;
  content: string;
  tool_calls: string | null;
  created_at: string;
}

export interface TimelineChatSummary {
  id: string;
  project_id: string;
  summary: string;
  message_count: number | null;
  created_at: string;
}

// Snapshot backups

export type ChangeType = "added" | "modified" | "unchanged" | "deleted";

export interface SnapshotFile {
  relative_path: string;
  file_hash: string;
  file_size: number;
}

export interface FileChange {
  relative_path: string;
  file_hash: string;
  file_size: number;
  change_type: ChangeType;
}

export interface ManifestEntry {
  relative_path: string;
  file_hash: string;
  change_type: ChangeType | string;
  source: "current" | "parent" | string;
  [key: string]: unknown;
}

export interface BackupManifest {
  file_count: number;
  parent_backup?: string | null;
  files: ManifestEntry[];
  [key: string]: unknown;
}

export interface BackupStats {
  added: number;
  modified: number;
  unchanged: number;
  deleted: number;
  totalSize: number;
}

/** Row ids of `sessions` and of `file_metadata`. */
export interface RowIds {
  sessions?: readonly string[];
  files?: readonly string[];
}

/**
 * The page's record of rows that are to go until they have gone. Storage
 * tells it of each row before writing it (the record keeps those the
 * calendar's stored text does not name yet) and of each row it removed.
 */
export interface RemovalLog {
  /** Throws when the rows cannot be noted: then they are not written. */
  aboutToWrite(rows: RowIds): void;
  removed(rows: RowIds): void;
}
