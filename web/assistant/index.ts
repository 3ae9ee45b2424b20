// The planning assistant: what the timeline panel and the page start use.
export { runTimelineChat, TimelineChatError } from "./chat";
export { describeStoredChanges } from "./reply";
export { buildTimelineSystemPrompt } from "./prompt";
export { callGroqWithFallback, GROQ_MODELS, TIMELINE_TOOLS } from "./client";
export { executeTimelineTool } from "./tools";
export {
  getGroqApiKey,
  setGroqApiKey,
  hasGroqApiKey,
  loadAssistantSettings,
  whenGroqApiKeySaved,
  GROQ_API_KEY_STORAGE_KEY,
} from "./settings";
export type {
  ChatHistoryEntry,
  RequestMessage,
  TimelineChatResult,
  ToolCall,
  ToolExecutionResult,
  ToolResult,
} from "./types";
