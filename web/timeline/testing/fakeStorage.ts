// A stand-in for the timeline methods of the storage service: an in-memory
// model that records every call in order and applies it at once, and whose
// replies a test can hold back and release in any order. Not imported by the page.
import { vi } from "vitest";
import type { StorageService } from "../../storage/StorageService";
import type { TimelineChatMessage, TimelineChatSummary, TimelineMilestone, TimelineProject } from "../../storage/types";

type Method =
  | "getTimelineProjects"
  | "getTimelineMilestones"
  | "getTimelineChatHistory"
  | "getTimelineChatSummaries"
  | "createTimelineProject"
  | "updateTimelineProject"
  | "deleteTimelineProject"
  | "updateTimelineMilestone"
  | "deleteTimelineMilestone"
  | "addTimelineChatMessage";

export interface HeldCall {
  method: Method;
  args: unknown[];
  /** Delivers the reply, as the model was when the call was made. */
  release(): void;
  fail(error: unknown): void;
}

let counter = 0;
const nextId = (prefix: string) => `${prefix}-${++counter}`;
const time = () => new Date(Date.UTC(2025, 2, 1, 12, 0, counter)).toISOString();

export function project(name: string, extra: Partial<TimelineProject> = {}): TimelineProject {
  const now = time();
  return { id: nextId("p"), name, description: null, color: "#3B82F6", created_at: now, updated_at: now, ...extra };
}

export function milestone(projectId: string, title: string, extra: Partial<TimelineMilestone> = {}): TimelineMilestone {
  const now = time();
  return {
    id: nextId("m"),
    project_id: projectId,
    title,
    description: null,
    date: "2025-03-05",
    status: "pending",
    agent_task: null,
    agent_delivery: null,
    agent_todo: null,
    position: 0,
    created_at: now,
    updated_at: now,
    ...extra,
  };
}

export function message(projectId: string, role: string, content: string): TimelineChatMessage {
  return { id: nextId("c"), project_id: projectId, role, content, tool_calls: null, created_at: time() };
}

export class FakeStorage {
  ready = true;
  projects: TimelineProject[] = [];
  milestones = new Map<string, TimelineMilestone[]>();
  chat = new Map<string, TimelineChatMessage[]>();
  summaries = new Map<string, TimelineChatSummary[]>();
  /** Every call in the order made: method name, then its arguments. */
  calls: unknown[][] = [];
  /** Methods whose replies wait for the test. */
  readonly holding = new Set<Method>();
  readonly held: HeldCall[] = [];
  /** Methods that fail with this error. */
  readonly failing = new Map<Method, unknown>();

  constructor(storage: StorageService) {
    vi.spyOn(storage, "isInitialized").mockImplementation(() => this.ready);
    const answers: Record<Method, (...args: never[]) => unknown> = {
      getTimelineProjects: () => [...this.projects],
      getTimelineMilestones: (id: string) => [...(this.milestones.get(id) ?? [])],
      getTimelineChatHistory: (id: string, limit: number) => (this.chat.get(id) ?? []).slice(-limit),
      getTimelineChatSummaries: (id: string) => [...(this.summaries.get(id) ?? [])],
      createTimelineProject: (name: string) => {
        const p = project(name);
        this.projects.unshift(p);
        return p;
      },
      updateTimelineProject: (id: string, updates: Partial<TimelineProject>) => {
        this.projects = this.projects.map((p) => (p.id === id ? { ...p, ...updates } : p));
      },
      deleteTimelineProject: (id: string) => {
        this.projects = this.projects.filter((p) => p.id !== id);
        this.milestones.delete(id);
        this.chat.delete(id);
        this.summaries.delete(id);
      },
      updateTimelineMilestone: (id: string, updates: Partial<TimelineMilestone>) => {
        for (const [pid, list] of this.milestones)
          this.milestones.set(
            pid,
            list.map((m) => (m.id === id ? { ...m, ...updates } : m)),
          );
      },
      deleteTimelineMilestone: (id: string) => {
        for (const [pid, list] of this.milestones)
          this.milestones.set(
            pid,
            list.filter((m) => m.id !== id),
          );
      },
      addTimelineChatMessage: (pid: string, role: string, content: string, toolInfo?: unknown) => {
        const m = { ...message(pid, role, content), tool_calls: toolInfo === undefined ? null : JSON.stringify(toolInfo) };
        this.chat.set(pid, [...(this.chat.get(pid) ?? []), m]);
        return m;
      },
    };
    for (const [method, answer] of Object.entries(answers) as [Method, (...a: unknown[]) => unknown][]) {
      vi.spyOn(storage, method).mockImplementation(((...args: unknown[]) => {
        this.calls.push([method, ...args]);
        // The statement runs when it is sent; only its reply may wait.
        const error = this.failing.get(method);
        const value = error === undefined ? answer(...args) : undefined;
        return new Promise((resolve, reject) => {
          const settle = () => (error === undefined ? resolve(value) : reject(error));
          if (this.holding.has(method)) this.held.push({ method, args, release: settle, fail: reject });
          else settle();
        });
      }) as never);
    }
  }

  /** The held calls of one method, oldest first. */
  heldFor(method: Method): HeldCall[] {
    return this.held.filter((h) => h.method === method);
  }

  /** The call names alone, in order. */
  methods(): string[] {
    return this.calls.map((c) => c[0] as string);
  }
}
