// Applies the model's tool calls to the turn's project through the storage service.
import { StorageService } from "../storage/StorageService";
import type { ToolCall, ToolExecutionResult } from "./types";

type Args = Record<string, unknown>;

function asObject(toolArgs: unknown): Args {
  if (typeof toolArgs !== "object" || toolArgs === null || Array.isArray(toolArgs)) {
    throw new TypeError("Tool arguments must be a JSON object");
  }
  return toolArgs as Args;
}

// The id must name a milestone of this project; anything else changes nothing.
async function requireOwnMilestone(storage: StorageService, projectId: string, id: unknown): Promise<string | null> {
  if (typeof id !== "string") return null;
  const milestone = await storage.getTimelineMilestone(id);
  return milestone?.project_id === projectId ? id : null;
}

const notInProject = (id: unknown): ToolExecutionResult => ({
  success: false,
  result: `No milestone with id ${String(id)} in this project`,
});

async function run(projectId: string, toolName: string, toolArgs: unknown): Promise<ToolExecutionResult> {
  const storage = StorageService.getInstance();
  switch (toolName) {
    case "add_milestone": {
      const { title, date, description, status } = asObject(toolArgs);
      const milestone = await storage.createTimelineMilestone(projectId, title as string, date as string, {
        description: description as string | undefined,
        status: (status as string) || "pending",
      });
      return { success: true, result: milestone };
    }
    case "update_milestone": {
      const { milestone_id, ...updates } = asObject(toolArgs);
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

/** Parses a call's JSON arguments and runs it; arguments that are not JSON fail this call alone. */
export async function executeToolCall(projectId: string, call: ToolCall): Promise<ToolExecutionResult> {
  const { name, arguments: text } = call.function;
  let toolArgs: unknown;
  try {
    toolArgs = JSON.parse(text);
  } catch (error) {
    return failed(name, `Arguments are not JSON text: ${String(error)}`);
  }
  return executeTimelineTool(projectId, name, toolArgs);
}
