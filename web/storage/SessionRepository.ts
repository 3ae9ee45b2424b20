import { FileTracking } from "./FileTracking";
import { nowText, statementChunks } from "./StorageCore";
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
      const row = sessionRow(session, nowText());
      this.removals?.aboutToWrite({ sessions: [session.id] });
      await db.execute(upsertText("VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", row.keepCreated), row.values);
    });
  }

  /**
   * Many rows per statement: a pass over a whole calendar would otherwise
   * wait for one round trip per session. Each statement is atomic on its own;
   * the statements are not bound together (no transaction spans two calls).
   * An element that cannot become a row ends the call after the ones before
   * it are written, as saving them one by one would.
   */
  async saveSessions(sessions: SessionInput[]): Promise<void> {
    await this.writing("Failed to save sessions:", async (db) => {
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
      // Noted first: a stop before the stored text names a row leaves it to the next start to remove.
      this.removals?.aboutToWrite({ sessions: [...rows.keys()] });
      for (const keepCreated of [true, false]) {
        const group = [...rows.values()].filter((row) => row.keepCreated === keepCreated);
        for (const chunk of statementChunks(group)) {
          const statement = sessionsUpsert(chunk, keepCreated, now);
          await db.execute(statement.query, statement.values);
        }
      }
      if (failure !== undefined) throw failure;
      console.log(`✅ Saved ${sessions.length} sessions to database`);
    });
  }

  /**
   * The inputs whose row is missing or holds other values than saving them
   * would write (the times of creation and change aside): what a mirror that
   * does not know the table yet has to write. A failed read answers all.
   */
  async differingSessions(sessions: readonly SessionInput[]): Promise<SessionInput[]> {
    return this.reading<SessionInput[]>("Failed to read sessions:", [...sessions], async (db) => {
      const ids = [...new Set(sessions.map((session) => session.id))];
      const stored = new Map<string, StoredSession>();
      for (const chunk of statementChunks(ids)) {
        const rows = await db.select<StoredSession[]>(
          `SELECT id, title, start_time, end_time, labels, notes, column_index FROM sessions WHERE id IN (${chunk.map(() => "?").join(", ")})`,
          chunk,
        );
        for (const row of rows) stored.set(row.id, row);
      }
      const now = nowText();
      const zone = machineZone();
      return sessions.filter((session) => {
        const row = stored.get(session.id);
        if (!row) return true;
        try {
          const values = sessionRow(session, now, zone).values;
          const held = [row.id, row.title, row.start_time, row.end_time, row.labels, row.notes, row.column_index];
          return held.some((value, i) => value !== values[i]);
        } catch {
          // Saving it reports why it cannot be a row.
          return true;
        }
      });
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
      this.removals?.removed({ sessions: [id] });
      console.log(`✅ Deleted session ${id} from database`);
    });
  }

  /** Removes the rows of many ids, one statement per chunk as saveSessions writes them. */
  async deleteSessions(ids: readonly string[]): Promise<void> {
    await this.writing("Failed to delete sessions:", async (db) => {
      for (const chunk of statementChunks(ids)) {
        await db.execute(`DELETE FROM sessions WHERE id IN (${chunk.map(() => "?").join(", ")})`, chunk);
        this.removals?.removed({ sessions: chunk });
      }
      console.log(`✅ Deleted ${ids.length} sessions from database`);
    });
  }

  async deleteAllSessions(): Promise<void> {
    await this.writing("Failed to delete all sessions:", async (db) => {
      await db.execute("DELETE FROM sessions", []);
      console.log("✅ Deleted all sessions from database");
    });
  }
}

/** The machine's own zone, in which the rows' UTC times are reckoned. */
export const machineZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone;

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
