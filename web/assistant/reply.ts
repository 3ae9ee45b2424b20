// What a turn's reply says: the model's content as text, and, where the model
// said nothing or the turn broke off, what its tools stored.
import type { TimelineMilestone } from "../storage/types";
import type { ToolCall, ToolResult } from "./types";

/** Shown when the model ended the turn without a word and without tools. */
export const EMPTY_REPLY = "Sorry, my reply came back empty. Please try again.";
/** Shown when the model ended after tool calls that stored nothing. */
export const NO_CHANGES = "I made no changes to the timeline.";

interface TextPart {
  type: "text";
  text: string;
}

const isTextPart = (part: unknown): part is TextPart =>
  typeof part === "object" && part !== null && (part as TextPart).type === "text" && typeof (part as TextPart).text === "string";

/**
 * The content of a reply as the chat shows and stores it. Some services send
 * a list of parts instead of a text, and a bubble can hold nothing but text:
 * text parts are joined, null is no text, any other value is its JSON text
 * (a number as it was sent, not as the database would turn it).
 */
export function replyText(content: unknown): string {
  if (content === null || content === undefined) return "";
  if (typeof content === "string") return content;
  if (Array.isArray(content)) {
    const texts = content.filter(isTextPart).map((part) => part.text);
    if (texts.length > 0 || content.length === 0) return texts.join("\n");
  }
  return JSON.stringify(content);
}

const quoted = (title: unknown) => JSON.stringify(String(title));

function parsedArguments(call: ToolCall): Record<string, unknown> {
  try {
    const args: unknown = JSON.parse(call.function.arguments);
    return typeof args === "object" && args !== null ? (args as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/**
 * What the turn's calls stored, as one clause ('added "Kickoff" on
 * 2026-12-21; deleted "Draft"'), or "" when they stored nothing. Refused
 * calls and reads change nothing and are left out; `milestones` (the project's
 * as the turn began) names the milestones that calls refer to by id.
 */
export function describeStoredChanges(
  toolCalls: ToolCall[],
  toolResults: ToolResult[],
  milestones: TimelineMilestone[],
): string {
  const titles = new Map(milestones.map((m) => [m.id, m.title]));
  const name = (id: unknown) => (titles.has(String(id)) ? quoted(titles.get(String(id))) : `milestone ${String(id)}`);
  const clauses: string[] = [];
  for (const { tool_call_id, result, success } of toolResults) {
    const call = toolCalls.find((c) => c.id === tool_call_id);
    if (!success || !call) continue;
    const { milestone_id, ...changed } = parsedArguments(call);
    switch (call.function.name) {
      case "add_milestone": {
        const added = result as TimelineMilestone;
        titles.set(added.id, added.title);
        clauses.push(`added ${quoted(added.title)} on ${added.date}`);
        break;
      }
      case "update_milestone": {
        const fields = Object.entries(changed)
          .filter(([, value]) => value !== undefined)
          .map(([field, value]) => `${field} ${JSON.stringify(value)}`);
        clauses.push(`updated ${name(milestone_id)}${fields.length ? ` (${fields.join(", ")})` : ""}`);
        if (typeof changed.title === "string") titles.set(String(milestone_id), changed.title);
        break;
      }
      case "delete_milestone":
        clauses.push(`deleted ${name(milestone_id)}`);
        break;
    }
  }
  return clauses.join("; ");
}

/** The words for a reply the model left empty. */
export function emptyReplyText(toolCalls: ToolCall[], changes: string): string {
  if (toolCalls.length === 0) return EMPTY_REPLY;
  if (changes === "") return NO_CHANGES;
  return `${changes[0].toUpperCase()}${changes.slice(1)}.`;
}
