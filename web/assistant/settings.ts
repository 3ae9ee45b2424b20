// The assistant's two settings: the API key and the chat host. The page reads
// both once before the calendar renders and keeps them in memory, so the key
// functions answer synchronously. The key itself lives in the host's
// protected store; it leaves the page only in the Authorization header.
import { invoke } from "../bridge/core";

/** Where an earlier version kept the key in plain text. */
export const GROQ_API_KEY_STORAGE_KEY = "groq_api_key";

/** The public service, used unless the host's settings name another. */
export const DEFAULT_CHAT_HOST = "https://api.groq.com";
export const GROQ_API_PATH = "/openai/v1/chat/completions";

let apiKey = "";
let saving: Promise<void> = Promise.resolve();

/** The stored key, or the empty text when none is stored. */
export function getGroqApiKey(): string {
  return apiKey;
}

/** Replaces the key at once; the protected copy is written in the background, in call order. */
export function setGroqApiKey(key: string): void {
  apiKey = key;
  const previous = saving;
  saving = (async () => {
    await previous.catch(() => {});
    await invoke("store_api_key", { key });
  })();
  saving.catch((error) => console.error("❌ Failed to save the API key:", error));
}

export function hasGroqApiKey(): boolean {
  return getGroqApiKey() !== "";
}

/** Settles when every key given so far has reached the protected store (rejects when the last write failed). */
export function whenGroqApiKeySaved(): Promise<void> {
  return saving;
}

/** The chat-completions endpoint: the configured host and the fixed path. */
export let GROQ_API_URL = DEFAULT_CHAT_HOST + GROQ_API_PATH;

function plainEntryStore(): Storage | undefined {
  return typeof localStorage === "undefined" ? undefined : localStorage;
}

async function loadApiKey(): Promise<void> {
  const plain = plainEntryStore()?.getItem(GROQ_API_KEY_STORAGE_KEY);
  if (plain === null || plain === undefined) {
    apiKey = await invoke<string>("load_api_key");
    return;
  }
  // An earlier version's plain entry wins: it is the last key that version was given.
  apiKey = plain;
  try {
    if (plain !== "") await invoke("store_api_key", { key: plain });
  } catch (error) {
    console.warn("⚠️ Could not move the API key into the protected store; it stays where it was:", error);
    return;
  }
  plainEntryStore()?.removeItem(GROQ_API_KEY_STORAGE_KEY);
  if (plain !== "") console.log("🔐 Moved the API key into the protected store");
}

async function loadChatHost(): Promise<void> {
  GROQ_API_URL = (await invoke<string>("chat_host")) + GROQ_API_PATH;
}

/**
 * Reads the key and the chat host from the host. Never rejects: what cannot
 * be read is logged and keeps its default (no key, the public host).
 */
export async function loadAssistantSettings(): Promise<void> {
  await Promise.all([
    loadApiKey().catch((error) => console.warn("⚠️ Could not read the API key:", error)),
    loadChatHost().catch((error) => console.warn("⚠️ Could not read the chat host setting:", error)),
  ]);
}
