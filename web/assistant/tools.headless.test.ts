// The four timeline tools on the real host: real SQLite through the command bridge.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { headlessAvailable, headlessProgram } from "../bridge/testing/headless";
import { captureConsole, freshServices, startedStorageOnHost } from "../storage/testkit";
import type { TimelineMilestone } from "../storage/types";

const available = headlessAvailable();
if (!available) console.warn(`assistant headless tests skipped: ${headlessProgram()} is not built (set HALVORN_HEADLESS)`);

let out: ReturnType<typeof captureConsole>;
beforeEach(() => {
  out = captureConsole();
});
afterEach(() => out.restore());

describe.skipIf(!available)("timeline tools on the real host", () => {
  const ctx = startedStorageOnHost();
  let tools: typeof import("./tools");
  let mine: string;
  let theirs: string;
  beforeAll(async () => {
    tools = await import("./tools"); // shares the started storage instance
    mine = (await ctx.storage.createTimelineProject("Mine")).id;
    theirs = (await ctx.storage.createTimelineProject("Theirs")).id;
  });
  const run = (toolName: string, args: unknown, projectId = mine) => tools.executeTimelineTool(projectId, toolName, args);
  const rows = (projectId = mine) => ctx.storage.getTimelineMilestones(projectId);
  const byId = async (id: string, projectId = mine) => (await rows(projectId)).find((m) => m.id === id);

  it("add_milestone stores the project's milestone; status defaults to pending, other texts are kept", async () => {
    const cases: Array<[object, string]> = [
      [{ title: "No status", date: "2026-02-01" }, "pending"],
      [{ title: "Empty status", date: "2026-02-02", status: "" }, "pending"],
      [{ title: "Odd status", date: "2026-02-03", status: "someday", description: "why not" }, "someday"],
    ];
    for (const [args, status] of cases) {
      const { success, result } = await run("add_milestone", args);
      const added = result as TimelineMilestone;
      expect(success).toBe(true);
      expect(added).toMatchObject({ ...args, status, project_id: mine });
      expect(await byId(added.id)).toEqual(added);
    }
    expect((await rows()).map((m) => [m.title, m.position])).toEqual([
      ["No status", 0],
      ["Empty status", 1],
      ["Odd status", 2],
    ]);
    expect(out.texts()).toEqual([]);
  });

  it("add_milestone without a title or date reports the database's refusal", async () => {
    for (const args of [{ date: "2026-02-01" }, { title: "No date" }]) {
      const { success, result } = await run("add_milestone", args);
      expect(success).toBe(false);
      expect(result).toMatch(/NOT NULL constraint failed: timeline_milestones\.(title|date)/);
    }
    expect(out.of("error")).toEqual([
      expect.stringMatching(/^Tool execution error \(add_milestone\): .*NOT NULL/),
      expect.stringMatching(/^Tool execution error \(add_milestone\): .*NOT NULL/),
    ]);
  });

  it("update_milestone changes the listed columns of the project's own milestone, undeclared position included", async () => {
    const { result } = await run("add_milestone", { title: "Draft", date: "2026-03-01" });
    const id = (result as TimelineMilestone).id;
    const update = await run("update_milestone", {
      milestone_id: id,
      status: "completed",
      agent_todo: "ship it",
      position: 40,
      not_a_column: "ignored",
    });
    expect(update).toEqual({ success: true, result: { updated: true, milestone_id: id } });
    expect(await byId(id)).toMatchObject({ title: "Draft", status: "completed", agent_todo: "ship it", position: 40 });
  });

  it("refuses, call by call, values that are not texts, impossible dates and blank titles, storing nothing of them", async () => {
    const target = (await run("add_milestone", { title: "Target", date: "2026-07-01" })).result as TimelineMilestone;
    const good = { title: "Fine", date: "2026-07-02" };
    const notTexts: Array<[unknown, string]> = [
      [12345, "a number"],
      [["a", "b"], "a list"],
      [{ text: "x" }, "an object"],
    ];
    const notText = (tool: string, base: object, fields: string[]) =>
      fields.flatMap((field) =>
        notTexts.map(([value, kind]): [string, object, string] => [
          tool,
          { ...base, [field]: value },
          `"${field}" must be a text, not ${kind}`,
        ]),
      );
    const addTexts = ["title", "date", "description", "status"];
    const badDates = ["2026-02-30", "2026-13-01", "next tuesday", "2026-7-1", "20261224", ""];
    const cases: Array<[string, object, string]> = [
      ["add_milestone", { title: 12345, date: 20261224 }, '"title" must be a text, not a number'],
      ...notText("add_milestone", good, addTexts),
      ...notText("update_milestone", { milestone_id: target.id }, [...addTexts, "agent_task", "agent_delivery", "agent_todo"]),
      ...[
        ...badDates.map((date): [object, string] => [
          { date },
          `"date" must be a calendar date as YYYY-MM-DD, not ${JSON.stringify(date)}`,
        ]),
        ...["", "  \t "].map((title): [object, string] => [{ title }, '"title" must not be empty']),
      ].flatMap(([args, reason]): Array<[string, object, string]> => [
        ["add_milestone", { ...good, ...args }, reason],
        ["update_milestone", { milestone_id: target.id, ...args }, reason],
      ]),
      // Past the safe whole numbers, and past what SQLite's INTEGER holds.
      ...["abc", "3", -1, 1.5, null, true, 2 ** 53, 1e19, 1e300].map((position): [string, object, string] => [
        "update_milestone",
        { milestone_id: target.id, status: "completed", position },
        `"position" must be a whole number of 0 or more, not ${JSON.stringify(position)}`,
      ]),
    ];
    const before = await rows();
    for (const [tool, args, reason] of cases) {
      expect(await run(tool, args), `${tool} ${JSON.stringify(args)}`).toEqual({ success: false, result: reason });
    }
    expect(await rows()).toEqual(before);
    expect(out.texts()).toEqual([]);
  });

  it("null stays allowed where a field may be empty, a leap day is a date, and the result is what was stored", async () => {
    const { success, result } = await run("add_milestone", { title: "Leap", date: "2028-02-29", description: null, status: null });
    const added = result as TimelineMilestone;
    expect(success).toBe(true);
    expect(added).toMatchObject({ title: "Leap", date: "2028-02-29", description: null, status: "pending" });
    expect(await byId(added.id)).toEqual(added);

    const cleared = { description: null, status: null, agent_task: null, agent_delivery: null, agent_todo: null };
    await run("update_milestone", { milestone_id: added.id, description: "d", agent_task: "t", agent_delivery: "x", agent_todo: "y" });
    const update = await run("update_milestone", { milestone_id: added.id, ...cleared, date: "2028-03-01" });
    expect(update).toEqual({ success: true, result: { updated: true, milestone_id: added.id } });
    expect(await byId(added.id)).toMatchObject({ ...cleared, title: "Leap", date: "2028-03-01" });
  });

  it("update_milestone and delete_milestone refuse ids that name nothing or another project's milestone, changing nothing", async () => {
    const other = (await run("add_milestone", { title: "Theirs", date: "2026-03-02" }, theirs)).result as TimelineMilestone;
    const before = { mine: await rows(), theirs: await rows(theirs) };
    for (const id of ["no-such-id", other.id, undefined]) {
      const update = await run("update_milestone", { milestone_id: id, title: "Hijacked" });
      const remove = await run("delete_milestone", { milestone_id: id });
      for (const r of [update, remove]) expect(r).toEqual({ success: false, result: `No milestone with id ${id} in this project` });
    }
    expect({ mine: await rows(), theirs: await rows(theirs) }).toEqual(before);
  });

  it("delete_milestone removes the project's own milestone; get_timeline lists by date, then position", async () => {
    const empty = (await ctx.storage.createTimelineProject("Empty")).id;
    expect(await run("get_timeline", {}, empty)).toEqual({ success: true, result: [] });

    const { result } = await run("add_milestone", { title: "Doomed", date: "2026-01-01" });
    const id = (result as TimelineMilestone).id;
    expect(await run("delete_milestone", { milestone_id: id })).toEqual({ success: true, result: { deleted: true, milestone_id: id } });
    expect(await byId(id)).toBeUndefined();

    const timeline = await run("get_timeline", {});
    expect(timeline).toEqual({ success: true, result: await rows() });
    const listed = (timeline.result as TimelineMilestone[]).map((m) => [m.date, m.position]);
    expect(listed).toEqual([...listed].sort((a, b) => String(a[0]).localeCompare(String(b[0])) || Number(a[1]) - Number(b[1])));
  });

  it("an unknown tool, or arguments that are not an object, fail without touching storage", async () => {
    const before = await rows();
    expect(await run("rename_project", { name: "x" })).toEqual({ success: false, result: "Unknown tool: rename_project" });
    for (const args of [null, "text", [1, 2], 7]) {
      expect(await run("add_milestone", args)).toEqual({ success: false, result: "TypeError: Tool arguments must be a JSON object" });
    }
    expect(await rows()).toEqual(before);
    expect(out.of("error")).toHaveLength(4);
  });

  it("a call whose arguments are not JSON text fails alone", async () => {
    const r = await tools.executeToolCall(mine, { id: "c1", type: "function", function: { name: "add_milestone", arguments: '{"title": "Cut' } });
    expect(r.success).toBe(false);
    expect(r.result).toMatch(/^Arguments are not JSON text: SyntaxError: /);
    expect(out.of("error")).toEqual([expect.stringMatching(/^Tool execution error \(add_milestone\): Arguments are not JSON text/)]);
  });

  it("the next milestone's position is a distinct whole number, also after the largest safe one or a real an earlier version stored", async () => {
    const project = (await ctx.storage.createTimelineProject("Far")).id;
    const add = async (title: string) =>
      ((await run("add_milestone", { title, date: "2026-05-01" }, project)).result as TimelineMilestone).id;
    const first = await add("First");
    const positions = async () => (await rows(project)).map((m) => m.position).sort((a, b) => a - b);
    expect(await run("update_milestone", { milestone_id: first, position: Number.MAX_SAFE_INTEGER }, project)).toMatchObject({
      success: true,
    });
    await add("Second");
    await add("Third");
    // Written as an earlier version let it through.
    await ctx.storage.updateTimelineMilestone(first, { position: 1e300 });
    await add("Fourth");
    await add("Fifth");
    const all = await positions();
    expect(all.every((p) => Number.isSafeInteger(p) || p === 1e300)).toBe(true);
    expect(new Set(all).size).toBe(all.length);
  });

  it.each(["", "  \n"])("arguments %j count as no arguments, for every tool", async (text) => {
    const call = (name: string) => tools.executeToolCall(mine, { id: "", type: "function", function: { name, arguments: text } });
    expect(await call("get_timeline")).toEqual({ success: true, result: await rows() });
    // The others refuse their missing fields as they would for {}.
    expect(await call("update_milestone")).toEqual({ success: false, result: "No milestone with id undefined in this project" });
    expect(await call("delete_milestone")).toEqual({ success: false, result: "No milestone with id undefined in this project" });
    expect((await call("add_milestone")).result).toMatch(/NOT NULL constraint failed/);
    expect(out.of("error")).toEqual([expect.stringMatching(/^Tool execution error \(add_milestone\): .*NOT NULL/)]);
  });
});

describe("timeline tools while no database is open", () => {
  it("every tool fails with the storage's text", async () => {
    const { storage } = await freshServices();
    const { executeTimelineTool } = await import("./tools");
    expect(storage.isInitialized()).toBe(false);
    for (const tool of ["add_milestone", "update_milestone", "delete_milestone", "get_timeline"]) {
      expect(await executeTimelineTool("p", tool, { title: "t", date: "2026-01-01", milestone_id: "m" })).toEqual({
        success: false,
        result: "Error: Database not initialized",
      });
    }
  });
});
