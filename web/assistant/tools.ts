// Applies the model's tool calls to the turn's project through the storage service.
import { isCalendarDate } from "../calendar/time";
import { StorageService } from "../storage/StorageService";
import type { ToolCall, ToolExecutionResult } from "./types";

type Args = Record<string, unknown>;

function asObject(toolArgs: unknown): Args {
  if (typeof toolArgs !== "object" || toolArgs === null || Array.isArray(toolArgs)) {
    throw new TypeError("Tool arguments must be a JSON object");
  }
  return toolArgs as Args;
}

// The model's values reach the columns as they are: a number would be stored
// as a real ("12345.0"), and a title or date the strip cannot show would be
// reported done. Such a call is refused with a text the model can correct
// itself by; a missing or null title or date is left to the database.
const ADDED_TEXTS = ["title", "date", "description", "status"];
const UPDATED_TEXTS = [...ADDED_TEXTS, "agent_task", "agent_delivery", "agent_todo"];

function kindOf(value: unknown): string {
  if (Array.isArray(value)) return "a list";
  return typeof value === "object" ? "an object" : `a ${typeof value}`;
}

/** Why the call's `fields` cannot be stored as given, naming the field; null when they can. */
function invalidArgument(args: Args, fields: readonly string[]): string | null {
  for (const field of fields) {
    const value = args[field];
    if (value === undefined || value === null) continue;
    if (typeof value !== "string") return `"${field}" must be a text, not ${kindOf(value)}`;
  }
  if (typeof args.title === "string" && args.title.trim() === "") return '"title" must not be empty';
  if (typeof args.date === "string" && !isCalendarDate(args.date)) {
    return `"date" must be a calendar date as YYYY-MM-DD, not ${JSON.stringify(args.date)}`;
  }
  return null;
}

// Not offered to the model, but the storage writes it: text there would sort
// before every number and turn the next milestone's position into "abc1". A
// number past the safe whole numbers is stored as a real, where 2^53 + 1 is
// 2^53 again and the next milestone could never be placed after it.
function invalidPosition(args: Args): string | null {
  if (!("position" in args) || args.position === undefined) return null;
  const position = args.position;
  if (Number.isSafeInteger(position) && (position as number) >= 0) return null;
  return `"position" must be a whole number of 0 or more, not ${JSON.stringify(position) ?? String(position)}`;
}

const refused = (reason: string): ToolExecutionResult => ({ success: false, result: reason });

// The id must name a milestone of this project; anything else changes nothing.
async function requireOwnMilestone(storage: StorageService, projectId: string, id: unknown): Promise<string | null> {
  if (typeof id !== "string") return null;
  const milestone = await storage.getTimelineMilestone(id);
  return milestone?.project_id === projectId ? id : null;
}

const notInProject = (id: unknown) => refused(`No milestone with id ${String(id)} in this project`);

async function run(projectId: string, toolName: string, toolArgs: unknown): Promise<ToolExecutionResult> {
  const storage = StorageService.getInstance();
  switch (toolName) {
    case "add_milestone": {
      const args = asObject(toolArgs);
      const invalid = invalidArgument(args, ADDED_TEXTS);
      if (invalid) return refused(invalid);
      const { title, date, description, status } = args;
      const milestone = await storage.createTimelineMilestone(projectId, title as string, date as string, {
        description: description as string | undefined,
        status: (status as string) || "pending",
      });
      return { success: true, result: milestone };
    }
    case "update_milestone": {
      const { milestone_id, ...updates } = asObject(toolArgs);
      const invalid = invalidArgument(updates, UPDATED_TEXTS) ?? invalidPosition(updates);
      if (invalid) return refused(invalid);
      const id = await requireOwnMilestone(storage, projectId, milestone_id);
      if (id === null) return notInProject(milestone_id);
      await storage.updateTimelineMilestone(id, updates);
      return { success: true, result: { updated: true, milestone_id } };
    }
    case "delete_milestone": {
      const { milestone_id } = asObject(toolArgs);
      const id = await requireOwnMilestone(storage, projectId, milestone_id);
      if (id === null) return notInProject(milestone_id);
      await storage.deleteTimelineMilestone(id);
      return { success: true, result: { deleted: true, milestone_id } };
    }
    case "get_timeline":
      return { success: true, result: await storage.getTimelineMilestones(projectId) };
    default:
      return { success: false, result: `Unknown tool: ${toolName}` };
  }
}

function failed(toolName: string, error: unknown): ToolExecutionResult {
  console.error(`Tool execution error (${toolName}):`, error);
  // An error object reads "Error: message"; a rejected text stays as it is.
  return { success: false, result: String(error) };
}

/** Runs one tool on the project's milestones; never rejects. */
export async function executeTimelineTool(
  projectId: string,
  toolName: string,
  toolArgs: unknown,
): Promise<ToolExecutionResult> {
  try {
    return await run(projectId, toolName, toolArgs);
  } catch (error) {
    return failed(toolName, error);
  }
}

/**
 * A call's arguments as the model meant them; throws when they are not JSON
 * text. Some services send the empty text for a call without parameters.
 */
export function toolArguments(call: ToolCall): unknown {
  const text = call.function.arguments;
  return typeof text === "string" && text.trim() === "" ? {} : JSON.parse(text);
}

/** Parses a call's JSON arguments and runs it; arguments that are not JSON fail this call alone. */
export async function executeToolCall(projectId: string, call: ToolCall): Promise<ToolExecutionResult> {
  const { name } = call.function;
  let toolArgs: unknown;
  try {
    toolArgs = toolArguments(call);
  } catch (error) {
    return failed(name, `Arguments are not JSON text: ${String(error)}`);
  }
  return executeTimelineTool(projectId, name, toolArgs);
}
