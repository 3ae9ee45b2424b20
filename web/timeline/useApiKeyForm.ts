// The chat's API key as the panel asks for it. The stored key is looked up
// beside the calendar, so the panel cannot tell at first whether one is
// stored:
// - the form shows by itself only once the lookup found no key; a lookup
//   the secret service did not answer says so and offers no form, since a
//   key may be stored, and is tried again by the next message or by opening
//   the panel again;
// - a stored key the host cannot read (a key file that cannot be used, a
//   locked keyring) leaves no key: the form shows with the reason, and
//   opening the panel again looks once more;
// - a key is refused before it is kept when it could never be sent;
// - a key the protected store refused still works for this run: the form
//   comes back, still typed, with the reason, the chat takes messages
//   meanwhile, and the form can be closed.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import {
  apiKeyProblem,
  groqApiKeyLookup,
  hasGroqApiKey,
  readGroqApiKey,
  setGroqApiKey,
  subscribeGroqApiKey,
  whenGroqApiKeySaved,
} from "../assistant";
import { failureText } from "../bridge/core";

export interface ApiKeyFormState {
  apiKeyInput: string;
  showApiKeyForm: boolean;
  /** Why the last key given could not be saved; null once saved or while a save runs. */
  apiKeySaveError: string | null;
  /** The key in use could not be kept: it works until the program ends. */
  apiKeyKeptForThisRun: boolean;
  /** Why the stored key could not be looked up; null unless the service did not answer the last lookup. */
  apiKeyLookupFailure: string | null;
  /** Why the host could not read the stored key; null unless it said so at the last lookup. */
  apiKeyReadFailure: string | null;
}

export interface ApiKeyFormActions {
  setApiKeyInput(text: string): void;
  showKeyForm(): void;
  closeKeyForm(): void;
  saveApiKey(): void;
}

export function useApiKeyForm(isExpanded: boolean): {
  state: ApiKeyFormState;
  actions: ApiKeyFormActions;
  /** Whether a turn may start: a key is there, or the lookup has not said there is none. */
  mayHaveKey(): boolean;
  /** Looks the key up if it is not known yet; whether a key is there to send. */
  keyForTurn(): Promise<boolean>;
} {
  const lookup = useSyncExternalStore(subscribeGroqApiKey, groqApiKeyLookup);
  const [apiKeyInput, setApiKeyInput] = useState("");
  // Opened by "Change API key" or by a refused save; the form also shows while no key is stored.
  const [asked, setAsked] = useState(false);
  const [apiKeySaveError, setApiKeySaveError] = useState<string | null>(null);
  const [apiKeyKeptForThisRun, setKeptForThisRun] = useState(false);
  const keySaves = useRef(0);

  useEffect(() => {
    const { state } = groqApiKeyLookup();
    if (isExpanded && (state === "unanswered" || state === "unreadable")) void readGroqApiKey();
  }, [isExpanded]);

  const saveApiKey = () => {
    const key = apiKeyInput.trim();
    if (!key) return;
    const problem = apiKeyProblem(key);
    if (problem) {
      setApiKeySaveError(problem);
      return;
    }
    setGroqApiKey(key);
    setAsked(false);
    setApiKeyInput("");
    setApiKeySaveError(null);
    setKeptForThisRun(false);
    // A key replaced since is not asked for: the newer one's write decides.
    const save = ++keySaves.current;
    whenGroqApiKeySaved().catch((error: unknown) => {
      if (save !== keySaves.current) return;
      setApiKeySaveError(failureText(error));
      setKeptForThisRun(true);
      setAsked(true);
      setApiKeyInput((typed) => (typed === "" ? key : typed));
    });
  };

  const keyForTurn = useCallback(async () => {
    await readGroqApiKey();
    return hasGroqApiKey();
  }, []);

  return {
    state: {
      apiKeyInput,
      showApiKeyForm: asked || ((lookup.state === "known" || lookup.state === "unreadable") && !hasGroqApiKey()),
      apiKeySaveError,
      apiKeyKeptForThisRun: apiKeyKeptForThisRun && hasGroqApiKey(),
      apiKeyLookupFailure: lookup.state === "unanswered" ? lookup.reason : null,
      apiKeyReadFailure: lookup.state === "unreadable" ? lookup.reason : null,
    },
    actions: {
      setApiKeyInput,
      showKeyForm: () => setAsked(true),
      closeKeyForm: () => setAsked(false),
      saveApiKey,
    },
    mayHaveKey: () => hasGroqApiKey() || ["looking", "unanswered"].includes(groqApiKeyLookup().state),
    keyForTurn,
  };
}
