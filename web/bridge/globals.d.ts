// What the host's page scripts define before any script of the page runs.

export {};

declare global {
  /** Options of one call; headers travel only with raw byte bodies. */
  interface CairnInvokeOptions {
    headers?: Record<string, string>;
  }

  /** The command bridge. Rejections are plain message strings. */
  interface CairnInternals {
    invoke(cmd: string, args?: unknown, options?: CairnInvokeOptions): Promise<unknown>;
    /** Registers a page callback the host can call by id. */
    transformCallback?(callback: (payload: unknown) => void, once?: boolean): number;
    /** What the host runs, and waits for within its limit, before it ends the program. */
    setStopHandler?(handler: () => Promise<unknown>): void;
  }

  /** The OS plugin's values, read synchronously; the object is frozen. */
  interface CairnOsValues {
    readonly eol: string;
    readonly os_type: string;
    readonly platform: string;
    readonly family: string;
    readonly version: string;
    readonly arch: string;
    readonly exe_extension: string;
  }

  // eslint-disable-next-line no-var
  var __CAIRN_INTERNALS__: CairnInternals | undefined;
  // eslint-disable-next-line no-var
  var __CAIRN_OS__: CairnOsValues | undefined;
}
