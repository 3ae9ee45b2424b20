// The page's one road to the host. Everything else in web/bridge/ is a thin
// binding over `invoke`.

export type InvokeArgs = Record<string, unknown> | number[] | ArrayBuffer | Uint8Array;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

function internals(cmd: string): CairnInternals {
  const bridge = globalThis.__CAIRN_INTERNALS__;
  // Same shape as the host's own failures: a plain string.
  if (!bridge) throw `command bridge unavailable: ${cmd}`;
  return bridge;
}

/**
 * Calls a host command. Keys whose value is undefined are left out by the
 * bridge's JSON encoding, so the host sees them as absent.
 */
export async function invoke<T>(
  cmd: string,
  args: InvokeArgs = {},
  options?: InvokeOptions,
): Promise<T> {
  return (await internals(cmd).invoke(cmd, args, options)) as T;
}

let fallbackCallbacks = 0;

/** Registers `callback` under an id the host can call it by. */
export function transformCallback<T = unknown>(
  callback?: (payload: T) => void,
  once = false,
): number {
  const run = (payload: unknown) => callback?.(payload as T);
  const bridge = globalThis.__CAIRN_INTERNALS__;
  if (bridge?.transformCallback) return bridge.transformCallback(run, once);

  // Without the host's registry (tests, a plain browser) keep the callback on
  // the global object under "_<id>", where a host script could reach it.
  const id = ++fallbackCallbacks;
  const key = `_${id}`;
  Object.defineProperty(globalThis, key, {
    configurable: true,
    writable: false,
    value: (payload: unknown) => {
      if (once) Reflect.deleteProperty(globalThis, key);
      run(payload);
    },
  });
  return id;
}

/** A stream of messages from the host to the page (a command's events). */
export class Channel<T = unknown> {
  readonly id: number;
  #onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.#onmessage = onmessage ?? (() => {});
    this.id = transformCallback<T>((message) => this.#onmessage(message));
  }

  set onmessage(handler: (message: T) => void) {
    this.#onmessage = handler;
  }

  get onmessage(): (message: T) => void {
    return this.#onmessage;
  }

  /** How a channel travels inside a command's JSON arguments. */
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

/**
 * The words of a failure, for the user to read: a host command rejects with
 * its message as a plain string, the page's own code throws Error objects.
 */
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  return failure instanceof Error ? failure.message : "Unknown error";
}

/** The OS values object; missing only outside the host. */
export function osValues(): CairnOsValues {
  const values = globalThis.__CAIRN_OS__;
  if (!values) throw new Error("OS values are not available outside the host");
  return values;
}
