import { SessionRepository } from "./SessionRepository";
import { nowText } from "./StorageCore";
import {
  MILESTONE_COLUMNS,
  type MilestoneOptions,
  type MilestoneUpdates,
  type ProjectUpdates,
  type TimelineChatMessage,
  type TimelineChatSummary,
  type TimelineMilestone,
  type TimelineProject,
} from "./types";

const DEFAULT_PROJECT_COLOR = "#3B82F6";

// The only column names that ever reach statement text (with MILESTONE_COLUMNS).
const PROJECT_COLUMNS = ["name", "description", "color"] as const;

/** Projects, milestones and the planning chat; these let the bridge's errors pass unchanged. */
export class TimelineRepository extends SessionRepository {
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
    const position = given === undefined || given === null ? await this.nextPosition(projectId, rows[0]?.max_pos) : given;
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

  /**
   * The position after `max`, the project's largest. An earlier version
   * stored any number the assistant gave: past the safe whole numbers (or a
   * fraction, or a text) there is no distinct next one, so the lowest free
   * whole number is taken instead.
   */
  private async nextPosition(projectId: string, max: unknown): Promise<number> {
    const next = ((max ?? -1) as number) + 1;
    if (Number.isSafeInteger(next)) return next;
    const rows = await this.requireDb().select<Array<{ position: unknown }>>(
      "SELECT position FROM timeline_milestones WHERE project_id = ?",
      [projectId],
    );
    const taken = new Set(rows.map((row) => row.position));
    let free = 0;
    while (taken.has(free)) free++;
    return free;
  }

  async getTimelineMilestones(projectId: string): Promise<TimelineMilestone[]> {
    return this.requireDb().select<TimelineMilestone[]>(
      "SELECT * FROM timeline_milestones WHERE project_id = ? ORDER BY date ASC, position ASC",
      [projectId],
    );
  }

  async getTimelineMilestone(id: string): Promise<TimelineMilestone | null> {
    const rows = await this.requireDb().select<TimelineMilestone[]>("SELECT * FROM timeline_milestones WHERE id = ?", [id]);
    return rows[0] ?? null;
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
