// What a turn's reply says: the model's content as text, and, where the model
// said nothing or the turn broke off, what its tools stored.
import { MILESTONE_COLUMNS, type TimelineMilestone } from "../storage/types";
import { ApiKeyError, ChatHostError } from "./settings";
import { toolArguments } from "./tools";
import type { ToolCall, ToolResult } from "./types";

/** Stored and shown when a turn failed. */
export const CHAT_APOLOGY = "Sorry, I encountered an error. Please try again.";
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

// Values are quoted as a person writes them, on one line, and a long one is
// cut short: the sentence names the change, it does not repeat it.
const LONGEST_QUOTE = 60;

function quoted(text: unknown): string {
  const chars = Array.from(String(text).replace(/\s+/g, " "));
  const shown = chars.length > LONGEST_QUOTE ? `${chars.slice(0, LONGEST_QUOTE - 1).join("")}…` : chars.join("");
  return `"${shown}"`;
}

const valueText = (value: unknown) => (typeof value === "string" ? quoted(value) : (JSON.stringify(value) ?? String(value)));

function parsedArguments(call: ToolCall | undefined): Record<string, unknown> {
  try {
    const args = call ? toolArguments(call) : null;
    return typeof args === "object" && args !== null ? (args as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/**
 * What the turn's calls stored, as one clause ('added "Kickoff" on
 * 2026-12-21; deleted "Draft"'), or "" when they stored nothing. Refused
 * calls and reads change nothing and are left out; `milestones` (the project's
 * as the turn began) names the milestones that calls refer to by id. Results
 * come in the order of the calls, so each is read with the call at its place:
 * ids may be empty or come again in a later round.
 */
export function describeStoredChanges(
  toolCalls: ToolCall[],
  toolResults: ToolResult[],
  milestones: TimelineMilestone[],
): string {
  const titles = new Map(milestones.map((m) => [m.id, m.title]));
  const name = (id: unknown) => (titles.has(String(id)) ? quoted(titles.get(String(id))) : `milestone ${String(id)}`);
  const clauses: string[] = [];
  toolResults.forEach(({ result, success }, at) => {
    const call = toolCalls[at];
    if (!success || !call) return;
    const args = parsedArguments(call);
    switch (call.function.name) {
      case "add_milestone": {
        const added = result as TimelineMilestone;
        titles.set(added.id, added.title);
        clauses.push(`added ${quoted(added.title)} on ${added.date}`);
        break;
      }
      case "update_milestone": {
        // The row changes only in these columns, whatever else the call held.
        const fields = MILESTONE_COLUMNS.filter((column) => args[column] !== undefined).map(
          (column) => `${column} ${valueText(args[column])}`,
        );
        clauses.push(`updated ${name(args.milestone_id)}${fields.length ? ` (${fields.join(", ")})` : ""}`);
        if (typeof args.title === "string") titles.set(String(args.milestone_id), args.title);
        break;
      }
      case "delete_milestone":
        clauses.push(`deleted ${name(args.milestone_id)}`);
        break;
    }
  });
  return clauses.join("; ");
}

/**
 * What a failed turn stores and shows: the apology, and what its tools had
 * stored before the error; a turn that could not send for its key or for
 * its host says so.
 */
export function failedTurnText(error: unknown, changes: string): string {
  const before = changes === "" ? "" : ` Before the error I had already ${changes}.`;
  if (error instanceof ApiKeyError) {
    return `Sorry, I could not send your message. ${error.message}; please enter it again under "Change API key".${before}`;
  }
  if (error instanceof ChatHostError) return `Sorry, I could not send your message. ${error.message}.${before}`;
  return `${CHAT_APOLOGY}${before}`;
}

/** The words for a reply the model left empty. */
export function emptyReplyText(toolCalls: ToolCall[], changes: string): string {
  if (toolCalls.length === 0) return EMPTY_REPLY;
  if (changes === "") return NO_CHANGES;
  return `${changes[0].toUpperCase()}${changes.slice(1)}.`;
}
