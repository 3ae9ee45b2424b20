// A stand-in for the host's command bridge that records every call as the
// host would receive it, and answers through an optional handler.
import type { InvokeOptions } from "../core";

export interface RecordedCall {
  cmd: string;
  /** The JSON arguments as encoded (undefined keys gone), or a raw body. */
  args: unknown;
  options?: InvokeOptions;
}

export type RecordingHandler = (
  cmd: string,
  args: unknown,
  options?: InvokeOptions,
) => unknown | Promise<unknown>;

export interface RecordingBridge {
  calls: RecordedCall[];
  /** Forgets the calls so far. */
  reset(): void;
  /** Replaces the OS values object (merged over the Linux defaults). */
  setOs(values: Partial<CairnOsValues>): void;
  /** Puts back what the globals were before. */
  uninstall(): void;
  /** Runs what the page gave the host to run before it ends the program, as the host does. */
  stop(): Promise<unknown>;
}

export const linuxOs: CairnOsValues = Object.freeze({
  eol: "\n",
  os_type: "linux",
  platform: "linux",
  family: "unix",
  version: "6.1.0",
  arch: "x86_64",
  exe_extension: "",
});

function isBinary(value: unknown): value is ArrayBuffer | ArrayBufferView {
  return ArrayBuffer.isView(value) || Object.prototype.toString.call(value) === "[object ArrayBuffer]";
}

function rawCopy(value: ArrayBuffer | ArrayBufferView): Uint8Array {
  if (ArrayBuffer.isView(value)) {
    return new Uint8Array(value.buffer, value.byteOffset, value.byteLength).slice();
  }
  return new Uint8Array(value).slice();
}

// JSON goes through the same encoding the bridge uses; raw bodies and raw
// replies stay bytes.
function encode(value: unknown): unknown {
  if (isBinary(value)) return rawCopy(value);
  if (value === undefined) return null;
  return JSON.parse(JSON.stringify(value));
}

function defineOs(values: CairnOsValues): void {
  // The host's property cannot be reassigned; tests need to, so it stays configurable.
  Object.defineProperty(globalThis, "__CAIRN_OS__", {
    configurable: true,
    enumerable: true,
    writable: false,
    value: Object.freeze({ ...values }),
  });
}

export function installRecordingBridge(handler?: RecordingHandler): RecordingBridge {
  const before = {
    internals: Object.getOwnPropertyDescriptor(globalThis, "__CAIRN_INTERNALS__"),
    os: Object.getOwnPropertyDescriptor(globalThis, "__CAIRN_OS__"),
  };
  const calls: RecordedCall[] = [];
  let callbacks = 0;
  let stopHandler: (() => Promise<unknown>) | null = null;

  const internals: CairnInternals = {
    async invoke(cmd, args = {}, options) {
      const sent = encode(args);
      const call: RecordedCall = { cmd, args: sent };
      if (options !== undefined) call.options = encode(options) as InvokeOptions;
      calls.push(call);
      const reply = handler ? await handler(cmd, sent, call.options) : null;
      return encode(reply);
    },
    transformCallback(callback, once = false) {
      const id = ++callbacks;
      const key = `_${id}`;
      Object.defineProperty(globalThis, key, {
        configurable: true,
        value: (payload: unknown) => {
          if (once) Reflect.deleteProperty(globalThis, key);
          callback(payload);
        },
      });
      return id;
    },
    setStopHandler(handler) {
      stopHandler = handler;
    },
  };

  Object.defineProperty(globalThis, "__CAIRN_INTERNALS__", {
    configurable: true,
    writable: true,
    value: internals,
  });
  defineOs(linuxOs);

  const restore = (key: string, descriptor?: PropertyDescriptor) => {
    if (descriptor) Object.defineProperty(globalThis, key, descriptor);
    else Reflect.deleteProperty(globalThis, key);
  };

  return {
    calls,
    reset() {
      calls.length = 0;
    },
    setOs(values) {
      defineOs({ ...linuxOs, ...values });
    },
    uninstall() {
      restore("__CAIRN_INTERNALS__", before.internals);
      restore("__CAIRN_OS__", before.os);
    },
    async stop() {
      if (!stopHandler) throw new Error("the page gave the host no stop handler");
      return stopHandler();
    },
  };
}
