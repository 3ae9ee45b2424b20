// Placeholder of the planning assistant's interface until the assistant lands.
import type { TimelineMilestone } from "../storage/types";

export interface ToolCall {
  id: string;
  type: string;
  function: { name: string; arguments: string };
}

export interface ToolResult {
  tool_call_id: string;
  result: unknown;
  success: boolean;
}

export interface TimelineChatResult {
  response: string;
  toolCalls: ToolCall[];
  toolResults: ToolResult[];
  updatedMilestones: TimelineMilestone[];
}

export interface ChatHistoryEntry {
  role: string;
  content: string;
}

export const GROQ_API_KEY_STORAGE_KEY = "groq_api_key";

export function getGroqApiKey(): string {
  return localStorage.getItem(GROQ_API_KEY_STORAGE_KEY) ?? "";
}

export function setGroqApiKey(apiKey: string): void {
  localStorage.setItem(GROQ_API_KEY_STORAGE_KEY, apiKey);
}

export function hasGroqApiKey(): boolean {
  return getGroqApiKey() !== "";
}

export async function runTimelineChat(
  _projectId: string,
  _projectName: string,
  _userText: string,
  _history: ChatHistoryEntry[],
  _milestones: TimelineMilestone[],
  _summaries: string[],
): Promise<TimelineChatResult> {
  throw new Error("the planning assistant is not built yet");
}
