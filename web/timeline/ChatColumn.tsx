import type { RefObject } from "react";
import type { TimelineChatMessage } from "../storage/types";
import ApiKeyForm from "./ApiKeyForm";

interface Props {
  chatMessages: TimelineChatMessage[];
  chatInput: string;
  /** A turn is running (in any project): nothing can be sent. */
  sending: boolean;
  /** The running turn belongs to the project shown. */
  waitingForReply: boolean;
  /** The running turn belongs to another project, named here when it still exists. */
  waitingElsewhere: boolean;
  waitingProjectName: string | null;
  showApiKeyForm: boolean;
  apiKeyInput: string;
  apiKeySaveError: string | null;
  apiKeyKeptForThisRun: boolean;
  apiKeyLookupFailure: string | null;
  apiKeyReadFailure: string | null;
  canChangeApiKey: boolean;
  messagesEndRef: RefObject<HTMLDivElement | null>;
  onChatInputChange: (text: string) => void;
  onSend: () => void;
  onApiKeyInputChange: (text: string) => void;
  onSaveApiKey: () => void;
  onCloseApiKeyForm: () => void;
  onChangeApiKey: () => void;
}

// The form asks for a key before the chat may send, unless it only says that
// the key in use could not be kept: then the run has a key, and chats.
const asksForKey = ({ showApiKeyForm, apiKeyKeptForThisRun }: Props) => showApiKeyForm && !apiKeyKeptForThisRun;

function placeholder(props: Props): string {
  const { waitingElsewhere, waitingProjectName } = props;
  if (asksForKey(props)) return "Add API key first...";
  // The input is locked by a turn the user cannot see from here.
  if (waitingElsewhere) {
    return waitingProjectName === null
      ? "Waiting for the reply in another project..."
      : `Waiting for the reply in "${waitingProjectName}"...`;
  }
  return "What should we plan next?";
}

/** The planning chat beside the strip: the key form, the messages and the input bar. */
export default function ChatColumn(props: Props) {
  const { chatMessages, showApiKeyForm } = props;
  const inputLocked = props.sending || asksForKey(props);
  return (
    <div className="flex w-96 shrink-0 flex-col bg-gray-50">
      {showApiKeyForm && (
        <ApiKeyForm
          apiKeyInput={props.apiKeyInput}
          readFailure={props.apiKeyReadFailure}
          saveError={props.apiKeySaveError}
          keptForThisRun={props.apiKeyKeptForThisRun}
          onInputChange={props.onApiKeyInputChange}
          onSave={props.onSaveApiKey}
          onClose={props.onCloseApiKeyForm}
        />
      )}
      {!showApiKeyForm && props.apiKeyLookupFailure !== null && (
        <p role="status" className="border-b border-amber-200 bg-amber-50 p-3 text-xs break-words text-amber-800">
          The stored API key could not be read: {props.apiKeyLookupFailure}. It is looked up again when you send a
          message.
        </p>
      )}
      <div className="flex-1 space-y-3 overflow-y-auto p-3">
        {chatMessages.length === 0 && !showApiKeyForm && (
          <div className="py-4 text-center text-sm text-gray-400">
            <p>Let's plan your project together!</p>
            <p className="mt-2 text-xs text-gray-300">Try: "What milestones should we have for a product launch?"</p>
          </div>
        )}
        {chatMessages.map((m) => (
          <div
            key={m.id}
            data-role={m.role}
            className={`rounded-lg p-3 text-sm break-words ${
              m.role === "user" ? "ml-8 bg-gray-900 text-white" : "mr-4 border border-gray-100 bg-white text-gray-700 shadow-sm"
            }`}
          >
            {m.content}
          </div>
        ))}
        {props.waitingForReply && (
          <div
            aria-label="Waiting for the reply"
            className="mr-4 rounded-lg border border-gray-100 bg-white p-3 text-sm text-gray-500 shadow-sm"
          >
            <div className="flex gap-1">
              {[0, 0.1, 0.2].map((delay) => (
                <span key={delay} className="animate-bounce" style={{ animationDelay: `${delay}s` }}>
                  .
                </span>
              ))}
            </div>
          </div>
        )}
        <div ref={props.messagesEndRef} />
      </div>
      <div className="border-t border-gray-200 bg-white p-3">
        <div className="flex gap-2">
          <input
            type="text"
            aria-label="Message"
            placeholder={placeholder(props)}
            className="flex-1 rounded-lg border border-gray-200 px-3 py-2 text-sm focus:border-gray-400 focus:outline-none"
            value={props.chatInput}
            disabled={inputLocked}
            onChange={(e) => props.onChatInputChange(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                props.onSend();
              }
            }}
          />
          <button
            type="button"
            className="rounded-lg bg-gray-900 px-4 py-2 text-sm text-white transition-colors hover:bg-gray-800 disabled:cursor-not-allowed disabled:opacity-50"
            disabled={inputLocked || props.chatInput.trim() === ""}
            onClick={props.onSend}
          >
            Send
          </button>
        </div>
        {!showApiKeyForm && props.canChangeApiKey && (
          <button
            type="button"
            className="mt-2 text-xs text-gray-400 transition-colors hover:text-gray-600"
            onClick={props.onChangeApiKey}
          >
            Change API key
          </button>
        )}
      </div>
    </div>
  );
}
