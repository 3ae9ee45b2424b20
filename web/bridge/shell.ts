// On-demand module: load with `await import("../bridge/shell")`. The programs
// a page may run, and their arguments, are settled by the host's shell scope.
import { Channel, invoke } from "./core";

export interface SpawnOptions {
  /** Working folder of the program. */
  cwd?: string;
  /** Environment variables to set for it. */
  env?: Record<string, string>;
  /** Character set of its output; "raw" gives byte lists. Default UTF-8. */
  encoding?: string;
}

/** The process result record. */
export interface ChildProcess {
  code: number | null;
  signal: number | null;
  stdout: string;
  stderr: string;
}

/** What a spawned program reports while it runs. */
export type CommandEvent =
  | { event: "Stdout"; payload: string }
  | { event: "Stderr"; payload: string }
  | { event: "Terminated"; payload: { code: number | null; signal: number | null } }
  | { event: "Error"; payload: string };

export class Command {
  readonly program: string;
  readonly args: string[];
  readonly options: SpawnOptions;

  private constructor(program: string, args: string[], options: SpawnOptions) {
    this.program = program;
    this.args = args;
    this.options = options;
  }

  /** `program` is the name of an entry of the shell scope, not a path. */
  static create(program: string, args: string[] = [], options: SpawnOptions = {}): Command {
    return new Command(program, args, options);
  }

  /** Runs the program to its end and collects its whole output. */
  execute(): Promise<ChildProcess> {
    return invoke<ChildProcess>("plugin:shell|execute", {
      program: this.program,
      args: this.args,
      options: this.options,
    });
  }

  /** Starts the program and streams its events to `onEvent`. */
  async spawn(onEvent: (event: CommandEvent) => void): Promise<Child> {
    const channel = new Channel<CommandEvent>(onEvent);
    const pid = await invoke<number>("plugin:shell|spawn", {
      program: this.program,
      args: this.args,
      options: this.options,
      onEvent: channel,
    });
    return new Child(pid);
  }
}

/** A program started with `spawn`. */
export class Child {
  readonly pid: number;

  constructor(pid: number) {
    this.pid = pid;
  }

  /** Writes to the program's standard input. */
  async write(data: string | Uint8Array): Promise<void> {
    const buffer = typeof data === "string" ? data : Array.from(data);
    await invoke("plugin:shell|stdin_write", { pid: this.pid, buffer });
  }

  async kill(): Promise<void> {
    await invoke("plugin:shell|kill", { cmd: "killChild", pid: this.pid });
  }
}
