// Where the chat service hands out API keys, and what its keys start with.
export const GROQ_KEYS_PAGE_URL = "https://console.groq.com/keys";
export const GROQ_KEY_PLACEHOLDER = "gsk_...";
