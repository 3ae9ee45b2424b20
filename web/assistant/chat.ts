// One planning-chat turn: the prompt, up to three rounds of tool calls, the reply.
import { failureText } from "../bridge/core";
import { StorageService } from "../storage/StorageService";
import type { TimelineMilestone } from "../storage/types";
import { callGroqWithFallback } from "./client";
import { buildTimelineSystemPrompt } from "./prompt";
import { describeStoredChanges, emptyReplyText, replyText } from "./reply";
import { executeToolCall } from "./tools";
import type {
  ChatCompletion,
  ChatHistoryEntry,
  RequestMessage,
  TimelineChatResult,
  ToolCall,
  ToolResult,
} from "./types";

const HISTORY_SENT = 4;
const MAX_ROUNDS = 3;

/**
 * A turn that failed after its tools had run. What they stored stays in the
 * database, so the panel can say so instead of inviting a retry that would
 * store it again.
 */
export class TimelineChatError extends Error {
  constructor(
    error: unknown,
    readonly toolCalls: ToolCall[],
    readonly toolResults: ToolResult[],
    /** What the tools stored, as `describeStoredChanges` words it; "" when nothing. */
    readonly changes: string,
  ) {
    super(failureText(error), { cause: error });
  }
}

export async function runTimelineChat(
  projectId: string,
  projectName: string,
  userText: string,
  history: ChatHistoryEntry[],
  milestones: TimelineMilestone[],
  summaries: string[],
): Promise<TimelineChatResult> {
  const messages: RequestMessage[] = [
    { role: "system", content: buildTimelineSystemPrompt(projectName, milestones, summaries) },
    ...history.slice(-HISTORY_SENT),
    { role: "user", content: userText },
  ];
  const toolCalls: ToolCall[] = [];
  const toolResults: ToolResult[] = [];
  let response = "";

  try {
    for (let round = 0; round < MAX_ROUNDS; round++) {
      const answer = (await callGroqWithFallback(messages)) as ChatCompletion;
      const message = answer.choices?.[0]?.message;
      if (!message) throw new Error("The chat service's answer holds no message");

      const calls = message.tool_calls;
      if (!Array.isArray(calls) || calls.length === 0) {
        response = replyText(message.content);
        break;
      }
      toolCalls.push(...calls);
      messages.push({ role: "assistant", content: replyText(message.content), tool_calls: calls });
      for (const call of calls) {
        const { success, result } = await executeToolCall(projectId, call);
        toolResults.push({ tool_call_id: call.id, result, success });
        messages.push({ role: "tool", content: JSON.stringify(result), tool_call_id: call.id });
      }
    }
    const updatedMilestones = await StorageService.getInstance().getTimelineMilestones(projectId);
    if (response.trim() === "") {
      response = emptyReplyText(toolCalls, describeStoredChanges(toolCalls, toolResults, milestones));
    }
    return { response, toolCalls, toolResults, updatedMilestones };
  } catch (error) {
    if (toolCalls.length === 0) throw error;
    throw new TimelineChatError(error, toolCalls, toolResults, describeStoredChanges(toolCalls, toolResults, milestones));
  }
}
