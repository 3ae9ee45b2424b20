// Kept apart from the stand-in service so code bundled into the page can use it too.
import type { ToolCall } from "../types";

/** A tool call as the service sends it. */
export function toolCall(id: string, name: string, args: unknown): ToolCall {
  return { id, type: "function", function: { name, arguments: typeof args === "string" ? args : JSON.stringify(args) } };
}
