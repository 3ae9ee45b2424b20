// One chat-completions request, tried model by model until one answers.
import { ApiKeyError, apiKeyProblem, ChatHostError, chatHostProblem, getGroqApiKey, GROQ_API_URL } from "./settings";
import type { RequestMessage } from "./types";

/** The fallback list, tried in this order on every request. */
export const GROQ_MODELS = [
  "llama-3.3-70b-versatile",
  "llama-3.1-70b-versatile",
  "llama-3.1-8b-instant",
  "mixtral-8x7b-32768",
] as const;

const STATUSES = ["pending", "in_progress", "completed", "blocked"];

const text = (description: string) => ({ type: "string", description });
const status = (description: string) => ({ type: "string", enum: STATUSES, description });

const tool = (name: string, description: string, properties: object, required: string[]) => ({
  type: "function",
  function: { name, description, parameters: { type: "object", properties, required } },
});

/** The four timeline tools that every request offers the model. */
export const TIMELINE_TOOLS = [
  tool(
    "add_milestone",
    "Add a new milestone to the project timeline",
    {
      title: text("Title of the milestone"),
      date: text("Target date for the milestone (YYYY-MM-DD format)"),
      description: text("Detailed description of what this milestone entails"),
      status: status("Current status of the milestone"),
    },
    ["title", "date"],
  ),
  tool(
    "update_milestone",
    "Update an existing milestone",
    {
      milestone_id: text("ID of the milestone to update"),
      title: text("New title for the milestone"),
      date: text("New target date (YYYY-MM-DD format)"),
      description: text("New description"),
      status: status("New status"),
      agent_task: text("Task for the AI agent to work on"),
      agent_delivery: text("What the AI agent has delivered"),
      agent_todo: text("Pending items for the AI agent"),
    },
    ["milestone_id"],
  ),
  tool(
    "delete_milestone",
    "Delete a milestone from the timeline",
    { milestone_id: text("ID of the milestone to delete") },
    ["milestone_id"],
  ),
  tool("get_timeline", "Get the current timeline with all milestones", {}, []),
];

// A service that takes a request and never answers would keep the chat
// waiting for good. An answer holds at most 1024 tokens, which even a slow
// model at 20 a second writes within a minute.
export const ANSWER_TIME_LIMIT_MS = 60_000;
// All models sit behind the same host, so one that hangs says little for the
// next; the attempts of one request share this deadline, keeping the chat
// (locked while a turn runs) from waiting a minute per model.
export const REQUEST_TIME_LIMIT_MS = 90_000;

/**
 * Sends `messages` to each model in turn and resolves with the parsed body
 * of the first success; rejects with the last model's error. An attempt whose
 * answer has not been read within `answerTimeLimitMs` fails like any other;
 * no attempt starts or runs past `requestTimeLimitMs` from the call. A key
 * that cannot go in a header rejects at once with an `ApiKeyError`, before
 * any request, and one without a chat host with a `ChatHostError`.
 */
export async function callGroqWithFallback(
  messages: RequestMessage[],
  useTools = true,
  answerTimeLimitMs = ANSWER_TIME_LIMIT_MS,
  requestTimeLimitMs = REQUEST_TIME_LIMIT_MS,
): Promise<unknown> {
  const hostProblem = chatHostProblem();
  if (hostProblem !== null) throw new ChatHostError(hostProblem);
  const key = getGroqApiKey();
  const keyProblem = apiKeyProblem(key);
  if (keyProblem) throw new ApiKeyError(keyProblem);
  let lastError: unknown = null;
  let attempt: AbortController | null = null;
  let expired = false;
  const deadline = setTimeout(() => {
    expired = true;
    attempt?.abort(new Error(`No answer within ${requestTimeLimitMs} ms of the request`));
  }, requestTimeLimitMs);
  try {
    for (const model of GROQ_MODELS) {
      if (expired) break;
      const body: Record<string, unknown> = { model, messages, temperature: 0.7, max_tokens: 1024 };
      if (useTools) {
        body.tools = TIMELINE_TOOLS;
        body.tool_choice = "auto";
      }
      const current = (attempt = new AbortController());
      const timer = setTimeout(
        () => current.abort(new Error(`No answer within ${answerTimeLimitMs} ms`)),
        answerTimeLimitMs,
      );
      try {
        const response = await fetch(GROQ_API_URL, {
          method: "POST",
          headers: { Authorization: `Bearer ${key}`, "Content-Type": "application/json" },
          body: JSON.stringify(body),
          signal: current.signal,
          // A redirect would post the conversation to wherever it points.
          redirect: "manual",
        });
        if (response.status === 429) {
          console.warn(`Rate limited on ${model}, trying next...`);
          lastError = new Error(`Rate limited on ${model}`);
          continue;
        }
        if (response.ok) return await response.json();
        // The web view hides a redirect's status and target from the page.
        if (response.type === "opaqueredirect") throw new Error("Groq API error: a redirect, not followed");
        throw new Error(`Groq API error: ${response.status} - ${await response.text()}`);
      } catch (error) {
        lastError = error;
        console.error(`Error with ${model}:`, error);
      } finally {
        clearTimeout(timer);
      }
    }
  } finally {
    clearTimeout(deadline);
  }
  throw lastError ?? new Error("All models failed");
}
