import { GROQ_KEY_PLACEHOLDER, GROQ_KEYS_PAGE_URL } from "./settings";

interface Props {
  apiKeyInput: string;
  /** Why the stored key could not be read, when the host said so. */
  readFailure: string | null;
  /** Why the key given last could not be saved. */
  saveError: string | null;
  /** The key in use could not be kept; the form may be closed to chat with it. */
  keptForThisRun: boolean;
  onInputChange: (text: string) => void;
  onSave: () => void;
  onClose: () => void;
}

/** Asks for the chat service's API key, with a link to the page that hands them out. */
export default function ApiKeyForm({
  apiKeyInput,
  readFailure,
  saveError,
  keptForThisRun,
  onInputChange,
  onSave,
  onClose,
}: Props) {
  return (
    <div className="border-b border-amber-200 bg-amber-50 p-3">
      <div className="mb-2 text-xs text-amber-800">
        Enter your Groq API key to enable AI chat.
        <a className="ml-1 underline" href={GROQ_KEYS_PAGE_URL} target="_blank" rel="noopener noreferrer">
          Get one free
        </a>
      </div>
      <div className="flex gap-2">
        <input
          type="password"
          aria-label="API key"
          placeholder={GROQ_KEY_PLACEHOLDER}
          className="flex-1 rounded border border-amber-300 px-2 py-1 text-xs focus:border-amber-500 focus:outline-none"
          value={apiKeyInput}
          onChange={(e) => onInputChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") onSave();
          }}
        />
        <button
          type="button"
          className="rounded bg-amber-600 px-2 py-1 text-xs text-white transition-colors hover:bg-amber-700"
          onClick={onSave}
        >
          Save
        </button>
      </div>
      {readFailure !== null && (
        <p role="status" className="mt-2 text-xs break-words text-amber-800">
          The stored API key could not be read: {readFailure}. A key saved here takes its place.
        </p>
      )}
      {saveError !== null && (
        <p role="alert" className="mt-2 text-xs break-words text-red-700">
          The API key could not be saved: {saveError}
        </p>
      )}
      {keptForThisRun && (
        <div className="mt-1 flex items-start gap-2 text-xs text-amber-800">
          <p className="flex-1">The chat uses it until the program ends; it will be asked for again at the next start.</p>
          <button type="button" className="underline hover:text-amber-900" onClick={onClose}>
            Close
          </button>
        </div>
      )}
    </div>
  );
}
