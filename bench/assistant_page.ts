// Bundled by assistant-turn.bench.ts and run inside the real program's page:
// the assistant's own modules over the page's real command bridge.
import { buildTimelineSystemPrompt, loadAssistantSettings, runTimelineChat, setGroqApiKey } from "../web/assistant";
import { toolCall } from "../web/assistant/testing/toolCall";
import { executeToolCall } from "../web/assistant/tools";
import type { ToolCall } from "../web/assistant/types";
import { StorageService } from "../web/storage/StorageService";
import type { TimelineMilestone } from "../web/storage/types";

const storage = StorageService.getInstance();
let projectId = "";
let milestones: TimelineMilestone[] = [];

const call = (id: number, name: string, args: unknown): ToolCall => toolCall(`call_${id}`, name, args);

// Ten calls as a busy answer brings them: four additions, three updates, two
// deletions (of two spare milestones made just before) and a read.
async function tenCalls(round: number): Promise<ToolCall[]> {
  const recent: string[] = [];
  for (let i = 0; i < 2; i++) recent.push((await storage.createTimelineMilestone(projectId, `Spare ${i}`, "2026-06-01")).id);
  return [
    call(1, "add_milestone", { title: `Design ${round}`, date: "2026-04-01", description: "Sketches" }),
    call(2, "add_milestone", { title: `Build ${round}`, date: "2026-04-15", status: "in_progress" }),
    call(3, "add_milestone", { title: `Test ${round}`, date: "2026-05-01" }),
    call(4, "add_milestone", { title: `Ship ${round}`, date: "2026-05-20", status: "pending" }),
    call(5, "update_milestone", { milestone_id: milestones[0].id, status: "completed" }),
    call(6, "update_milestone", { milestone_id: milestones[1].id, title: `Renamed ${round}` }),
    call(7, "update_milestone", { milestone_id: milestones[2].id, agent_todo: "review" }),
    call(8, "delete_milestone", { milestone_id: recent[0] }),
    call(9, "delete_milestone", { milestone_id: recent[1] }),
    call(10, "get_timeline", {}),
  ];
}

// Keeps the project at its starting size between rounds (outside the timing).
async function trimToBase() {
  const base = new Set(milestones.map((m) => m.id));
  for (const m of await storage.getTimelineMilestones(projectId)) {
    if (!base.has(m.id)) await storage.deleteTimelineMilestone(m.id);
  }
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const stats = (times: number[]) => ({ median: median(times), mean: times.reduce((a, b) => a + b, 0) / times.length });

// The storage service's own database handle, for statements sent without the tools.
const rawDb = () => (storage as unknown as { db: { execute: Function; select: Function } }).db;

const bench = {
  async setup(existing: number) {
    await loadAssistantSettings();
    setGroqApiKey("gsk_bench");
    await storage.initialize();
    projectId = (await storage.createTimelineProject("Bench \"launch\"")).id;
    for (let i = 0; i < existing; i++) {
      await storage.createTimelineMilestone(projectId, `Milestone ${i}`, `2026-03-${String((i % 28) + 1).padStart(2, "0")}`, {
        description: i % 2 ? "Some detail" : undefined,
      });
    }
    milestones = await storage.getTimelineMilestones(projectId);
  },

  /** Building the prompt and applying ten tool calls, `rounds` times: ms per round. */
  async overhead(rounds: number) {
    const times: number[] = [];
    for (let r = 0; r < rounds; r++) {
      const calls = await tenCalls(r);
      const start = performance.now();
      buildTimelineSystemPrompt("Bench \"launch\"", milestones, ["We talked about the launch."]);
      for (const c of calls) {
        const done = await executeToolCall(projectId, c);
        if (!done.success) throw new Error(`tool failed: ${JSON.stringify(done.result)}`);
      }
      times.push(performance.now() - start);
      await trimToBase();
    }
    return stats(times);
  },

  /** The same statements sent straight over the bridge: the floor the tools stand on. */
  async floor(rounds: number) {
    const db = rawDb();
    const times: number[] = [];
    for (let r = 0; r < rounds; r++) {
      const start = performance.now();
      const ids: string[] = [];
      for (let i = 0; i < 4; i++) {
        const id = crypto.randomUUID();
        const now = new Date().toISOString();
        ids.push(id);
        await db.select("SELECT COALESCE(MAX(position), -1) as max_pos FROM timeline_milestones WHERE project_id = ?", [projectId]);
        await db.execute(
          "INSERT INTO timeline_milestones (id, project_id, title, description, date, status, agent_task, agent_delivery, agent_todo, position, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          [id, projectId, `Raw ${r}`, null, "2026-04-01", "pending", null, null, null, 99, now, now],
        );
      }
      for (let i = 0; i < 3; i++) {
        await db.execute("UPDATE timeline_milestones SET updated_at = ?, status = ? WHERE id = ?", [new Date().toISOString(), "completed", milestones[i].id]);
      }
      for (const id of ids.slice(0, 2)) await db.execute("DELETE FROM timeline_milestones WHERE id = ?", [id]);
      await db.select("SELECT * FROM timeline_milestones WHERE project_id = ? ORDER BY date ASC, position ASC", [projectId]);
      times.push(performance.now() - start);
      await trimToBase();
    }
    return stats(times);
  },

  /** Mean ms of one prompt build and of one bridge call of each kind: greet, a trivial read, the project's milestones, a write. */
  async perCall(n: number) {
    const db = rawDb();
    const invoke = (globalThis as unknown as { __CAIRN_INTERNALS__: { invoke: Function } }).__CAIRN_INTERNALS__.invoke;
    const time = async (f: () => Promise<unknown>) => {
      const start = performance.now();
      for (let i = 0; i < n; i++) await f();
      return (performance.now() - start) / n;
    };
    const promptStart = performance.now();
    for (let i = 0; i < 1000; i++) buildTimelineSystemPrompt("Bench", milestones, ["We talked about the launch."]);
    return {
      prompt: (performance.now() - promptStart) / 1000,
      greet: await time(() => invoke("greet", { name: "x" })),
      select1: await time(() => db.select("SELECT 1", [])),
      select: await time(() => db.select("SELECT * FROM timeline_milestones WHERE project_id = ? ORDER BY date ASC, position ASC", [projectId])),
      update: await time(() => db.execute("UPDATE timeline_milestones SET updated_at = ? WHERE id = ?", [new Date().toISOString(), milestones[0].id])),
    };
  },

  /** One whole turn against the stand-in: ten calls in the first answer, a reply in the second. */
  async turn() {
    const start = performance.now();
    const result = await runTimelineChat(projectId, "Bench", "Plan it", [], milestones, []);
    return { ms: performance.now() - start, calls: result.toolResults.length, ok: result.toolResults.every((t) => t.success), response: result.response };
  },

  tenCalls,
};

(globalThis as unknown as { assistantBench: typeof bench }).assistantBench = bench;
