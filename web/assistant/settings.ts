// The assistant's two settings: the API key and the chat host. The page reads
// both once at start and keeps them in memory, so the key functions answer
// synchronously. The key itself lives in the host's protected store; it
// leaves the page only in the Authorization header.
//
// The chat host is a line in the config folder, read before the calendar
// shows. The key may wait on the secret service (an unlock prompt, a daemon
// that does not answer; the host gives up after a limit), so it is looked up
// beside the calendar: until the lookup has answered, nobody can tell whether
// a key is stored, and a lookup that failed is tried again when asked.
import { invoke, failureText } from "../bridge/core";

/** Where an earlier version kept the key in plain text. */
export const GROQ_API_KEY_STORAGE_KEY = "groq_api_key";

/** The public service, used unless the host's settings name another. */
export const DEFAULT_CHAT_HOST = "https://api.groq.com";
export const GROQ_API_PATH = "/openai/v1/chat/completions";

/**
 * Where the stored key stands: still looked up, known (a key or none),
 * unanswered: the secret service did not answer in time, for `reason`, so a
 * key may well be stored; or unreadable: the host answered that it cannot
 * read the stored key, for `reason` (a key file that cannot be used, a locked
 * keyring), so no key is there to send until one is given or read.
 */
export type ApiKeyLookup =
  | { state: "looking" }
  | { state: "known" }
  | { state: "unanswered"; reason: string }
  | { state: "unreadable"; reason: string };

// How the host words a lookup it gave up on (src/api_key.cpp). Any other
// failure to read leaves no key: the form asks for one, and says why.
const NO_ANSWER = "the secret service did not answer";

let apiKey = "";
let lookup: ApiKeyLookup = { state: "looking" };
let lookingUp: Promise<void> | null = null;
// Bumped by every key given, so a lookup that answers after it cannot take it back.
let keysGiven = 0;
let saving: Promise<void> = Promise.resolve();
const listeners = new Set<() => void>();

function setLookup(next: ApiKeyLookup) {
  lookup = next;
  listeners.forEach((listener) => listener());
}

/** The stored key, or the empty text when none is stored (or it is not known yet). */
export function getGroqApiKey(): string {
  return apiKey;
}

/** Replaces the key at once; the protected copy is written in the background, in call order. */
export function setGroqApiKey(key: string): void {
  apiKey = key;
  keysGiven++;
  setLookup({ state: "known" });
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

/** Where the lookup of the stored key stands; the same object until it changes. */
export function groqApiKeyLookup(): ApiKeyLookup {
  return lookup;
}

/** Calls `listener` whenever the lookup's state changes; gives the function that stops it. */
export function subscribeGroqApiKey(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/**
 * Why `key` cannot go in a request's Authorization header, or null when it
 * can. Keys are visible ASCII; a pasted one can carry a zero-width space or
 * a typographic character that fetch would refuse on every request.
 */
export function apiKeyProblem(key: string): string | null {
  const chars = Array.from(key);
  const at = chars.findIndex((c) => c < "!" || c > "~");
  if (at < 0) return null;
  const char = chars[at];
  const code = `U+${char.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}`;
  const shown = /[\p{L}\p{N}\p{P}\p{S}]/u.test(char) ? `"${char}" (${code})` : code;
  return `it holds ${shown} at position ${at + 1}, and a key can hold only visible ASCII characters`;
}

/** A request that could not be built because of the key; nothing was sent. */
export class ApiKeyError extends Error {
  constructor(problem: string) {
    super(`The API key cannot be sent: ${problem}`);
    this.name = "ApiKeyError";
  }
}

/** The chat-completions endpoint: the configured host and the fixed path. */
export let GROQ_API_URL = DEFAULT_CHAT_HOST + GROQ_API_PATH;
// Why the host gave no chat host (its settings file cannot be used); null once it gave one.
let hostProblem: string | null = null;

/** Why no request may be sent anywhere, or null when the chat host is known. */
export function chatHostProblem(): string | null {
  return hostProblem;
}

/** A request that was not sent because no chat host is known. */
export class ChatHostError extends Error {
  constructor(problem: string) {
    super(`The chat service's host is not known: ${problem}`);
    this.name = "ChatHostError";
  }
}

function plainEntryStore(): Storage | undefined {
  return typeof localStorage === "undefined" ? undefined : localStorage;
}

/** The key as stored: an earlier version's plain entry first, else the host's protected store. */
async function storedKey(): Promise<string> {
  const plain = plainEntryStore()?.getItem(GROQ_API_KEY_STORAGE_KEY);
  if (plain === null || plain === undefined) return invoke<string>("load_api_key");
  // An earlier version's plain entry wins: it is the last key that version was given.
  try {
    if (plain !== "") await invoke("store_api_key", { key: plain });
  } catch (error) {
    console.warn("⚠️ Could not move the API key into the protected store; it stays where it was:", error);
    return plain;
  }
  plainEntryStore()?.removeItem(GROQ_API_KEY_STORAGE_KEY);
  if (plain !== "") console.log("🔐 Moved the API key into the protected store");
  return plain;
}

// One lookup at a time: a second caller joins the one that runs.
function lookUp(): Promise<void> {
  if (lookingUp) return lookingUp;
  const given = keysGiven;
  if (lookup.state === "unanswered") setLookup({ state: "looking" });
  lookingUp = (async () => {
    try {
      const key = await storedKey();
      if (given !== keysGiven) return;
      apiKey = key;
      setLookup({ state: "known" });
    } catch (error) {
      console.warn("⚠️ Could not read the API key:", error);
      if (given !== keysGiven) return;
      const reason = failureText(error);
      setLookup(reason.startsWith(NO_ANSWER) ? { state: "unanswered", reason } : { state: "unreadable", reason });
    } finally {
      lookingUp = null;
    }
  })();
  return lookingUp;
}

/**
 * Looks the stored key up unless it is known: joins a lookup that runs,
 * tries again after one that failed. Never rejects; a failure is logged and
 * kept in `groqApiKeyLookup` with its reason.
 */
export function readGroqApiKey(): Promise<void> {
  return lookup.state === "known" ? Promise.resolve() : lookUp();
}

/**
 * Reads the chat host setting. What cannot be read is logged and leaves no
 * host: the key and the conversation go to no host the user did not name.
 * Never rejects.
 */
export async function loadChatHost(): Promise<void> {
  try {
    GROQ_API_URL = (await invoke<string>("chat_host")) + GROQ_API_PATH;
    hostProblem = null;
  } catch (error) {
    console.warn("⚠️ Could not read the chat host setting:", error);
    GROQ_API_URL = "";
    hostProblem = failureText(error);
  }
}

/** Reads the key and the chat host from the host, as at start. Never rejects. */
export async function loadAssistantSettings(): Promise<void> {
  await Promise.all([lookUp(), loadChatHost()]);
}
