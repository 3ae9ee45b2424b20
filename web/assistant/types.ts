import type { TimelineMilestone } from "../storage/types";

/** One tool call as the chat service sends it; kept unchanged. */
export interface ToolCall {
  id: string;
  type: string;
  function: {
    name: string;
    /** JSON text holding the arguments object. */
    arguments: string;
  };
}

/** What the tool executor gives for one call. */
export interface ToolExecutionResult {
  success: boolean;
  result: unknown;
}

/** One executed tool call of a turn, in the order the calls came. */
export interface ToolResult {
  tool_call_id: string;
  result: unknown;
  success: boolean;
}

/** One element of a request's `messages`. */
export type RequestMessage =
  | { role: string; content: string }
  | { role: "assistant"; content: string; tool_calls: ToolCall[] }
  | { role: "tool"; content: string; tool_call_id: string };

/** An earlier chat message of the project, as the panel holds it. */
export interface ChatHistoryEntry {
  role: string;
  content: string;
}

/** The outcome of one chat turn. */
export interface TimelineChatResult {
  response: string;
  toolCalls: ToolCall[];
  toolResults: ToolResult[];
  updatedMilestones: TimelineMilestone[];
}

/** The part of a chat-completions answer that a turn reads. */
export interface ChatCompletion {
  choices?: Array<{
    message?: {
      /** A text, as a rule; some services send a list of parts. */
      content?: unknown;
      tool_calls?: ToolCall[] | null;
    };
  }>;
}
