import { FileTracking } from "./FileTracking";
import { nowText } from "./StorageCore";
import type { SessionInput, SessionRecord } from "./types";

type StoredSession = Omit<SessionRecord, "labels"> & { labels: string | null };

function parseLabels(row: StoredSession): SessionRecord {
  return { ...row, labels: row.labels ? (JSON.parse(row.labels) as string[]) : [] };
}

/** The `sessions` mirror of the calendar. */
export class SessionRepository extends FileTracking {
  /**
   * Writes the session's row. An existing row keeps its created_at unless the
   * caller states one: the calendar saves every session again on each change.
   */
  async saveSession(session: SessionInput): Promise<void> {
    await this.writing("Failed to save session:", async (db) => {
      const [year, month, day] = session.date.split("-").map(Number);
      const start = new Date(year, month - 1, day, session.startHour, session.startMinute, 0, 0);
      const end = new Date(year, month - 1, day, session.endHour, session.endMinute, 0, 0);
      const now = nowText();
      const createdAt = session.createdAt === undefined ? now : new Date(session.createdAt).toISOString();
      const keepCreated = session.createdAt === undefined;
      await db.execute(
        `INSERT INTO sessions
          (id, title, start_time, end_time, labels, notes, column_index, created_at, updated_at)
          VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)
          ON CONFLICT(id) DO UPDATE SET
          title = excluded.title, start_time = excluded.start_time, end_time = excluded.end_time,
          labels = excluded.labels, notes = excluded.notes, column_index = excluded.column_index,${
            keepCreated ? "" : " created_at = excluded.created_at,"
          } updated_at = excluded.updated_at`,
        [
          session.id,
          session.title,
          start.toISOString(),
          end.toISOString(),
          JSON.stringify(session.labels),
          session.notes || null,
          session.column ?? 0,
          createdAt,
          now,
        ],
      );
    });
  }

  async saveSessions(sessions: SessionInput[]): Promise<void> {
    await this.writing("Failed to save sessions:", async () => {
      for (const session of sessions) await this.saveSession(session);
      console.log(`✅ Saved ${sessions.length} sessions to database`);
    });
  }

  async loadSessions(): Promise<SessionRecord[]> {
    return this.reading<SessionRecord[]>("Failed to load sessions:", [], async (db) => {
      const rows = await db.select<StoredSession[]>("SELECT * FROM sessions ORDER BY start_time ASC", []);
      return rows.map(parseLabels);
    });
  }

  async getSession(id: string): Promise<SessionRecord | null> {
    return this.reading<SessionRecord | null>("Failed to get session:", null, async (db) => {
      const rows = await db.select<StoredSession[]>("SELECT * FROM sessions WHERE id = ?", [id]);
      return rows.length === 0 ? null : parseLabels(rows[0]);
    });
  }

  async deleteSession(id: string): Promise<void> {
    await this.writing("Failed to delete session:", async (db) => {
      await db.execute("DELETE FROM sessions WHERE id = ?", [id]);
      console.log(`✅ Deleted session ${id} from database`);
    });
  }

  async deleteAllSessions(): Promise<void> {
    await this.writing("Failed to delete all sessions:", async (db) => {
      await db.execute("DELETE FROM sessions", []);
      console.log("✅ Deleted all sessions from database");
    });
  }
}
