// The planning assistant: what the timeline panel and the page start use.
export { runTimelineChat, TimelineChatError } from "./chat";
export { CHAT_APOLOGY, describeStoredChanges, failedTurnText } from "./reply";
export { buildTimelineSystemPrompt } from "./prompt";
export { callGroqWithFallback, GROQ_MODELS, TIMELINE_TOOLS } from "./client";
export { executeTimelineTool } from "./tools";
export {
  getGroqApiKey,
  setGroqApiKey,
  hasGroqApiKey,
  loadAssistantSettings,
  whenGroqApiKeySaved,
  groqApiKeyLookup,
  subscribeGroqApiKey,
  readGroqApiKey,
  apiKeyProblem,
  ApiKeyError,
  ChatHostError,
  GROQ_API_KEY_STORAGE_KEY,
  type ApiKeyLookup,
} from "./settings";
export type {
  ChatHistoryEntry,
  RequestMessage,
  TimelineChatResult,
  ToolCall,
  ToolExecutionResult,
  ToolResult,
} from "./types";
