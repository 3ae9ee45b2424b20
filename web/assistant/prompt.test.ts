import { afterEach, describe, expect, it, vi } from "vitest";
import type { TimelineMilestone } from "../storage/types";
import { buildTimelineSystemPrompt } from "./prompt";

// Evening in California: the UTC date is already the next day.
process.env.TZ = "America/Los_Angeles";

afterEach(() => vi.useRealTimers());

const at = (iso: string) => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(iso));
};

const TEMPLATE_TAIL = `Your role:
- Think WITH the user, not just FOR them
- Ask clarifying questions when things are ambiguous
- Suggest ideas but also ask "what do you think?" or "does this timing work for you?"
- When the user shares a goal, help break it down together
- Be conversational and natural - this is a back-and-forth planning session
- Offer alternatives: "We could do X, or alternatively Y - which feels right?"

You can modify the timeline using these tools:
- add_milestone: Create milestones (title, date, description, status)
- update_milestone: Change existing milestones
- delete_milestone: Remove milestones
- get_timeline: See current state

Guidelines:
- Don't add milestones unless the user confirms or clearly wants them
- When suggesting milestones, describe them first and ask if they should be added
- If the user gives a vague request like "plan a launch", ask about their timeline, constraints, priorities first
- Keep responses conversational and brief (2-4 sentences typically)
- After adding milestones, summarize what was added and ask what's next`;

const milestone = (over: Partial<TimelineMilestone>): TimelineMilestone => ({
  id: "m",
  project_id: "p",
  title: "T",
  description: null,
  date: "2026-01-01",
  status: "pending",
  agent_task: null,
  agent_delivery: null,
  agent_todo: null,
  position: 0,
  created_at: "2026-01-01T00:00:00.000Z",
  updated_at: "2026-01-01T00:00:00.000Z",
  ...over,
});

describe("buildTimelineSystemPrompt", () => {
  it("an empty timeline without summaries: the template and the empty-timeline line, no final line feed", () => {
    at("2026-03-10T05:30:00Z"); // 22:30 on the 9th in Los Angeles
    expect(buildTimelineSystemPrompt("Launch", [], [])).toBe(
      `You are a collaborative project planning partner. You think alongside the user to help them plan "Launch".

Today: 2026-03-09

${TEMPLATE_TAIL}

The timeline is empty - let's figure out what milestones make sense for this project.`,
    );
  });

  it("a filled timeline: summaries, numbered milestones as given, values unescaped, a final line feed", () => {
    at("2026-03-10T19:00:00Z");
    const prompt = buildTimelineSystemPrompt(
      'The "Big" Launch',
      [
        milestone({ id: "id-2", title: 'Beta "soft"', date: "2026-04-01", status: "in_progress", description: "Invite 20 users" }),
        milestone({ id: "id-1", title: "Kick-off", date: "2026-03-15", description: "" }),
        milestone({ id: "id-3", title: null as unknown as string, date: "2026-05-01", status: "blocked", description: null }),
      ],
      ["We chose April.", "Budget is tight."],
    );
    expect(prompt).toBe(
      `You are a collaborative project planning partner. You think alongside the user to help them plan "The "Big" Launch".

Today: 2026-03-10

${TEMPLATE_TAIL}

What we've discussed before:
We chose April.
Budget is tight.

Current milestones on the timeline:
1. "Beta "soft"" - 2026-04-01 [in_progress] - Invite 20 users (id: id-2)
2. "Kick-off" - 2026-03-15 [pending] (id: id-1)
3. "null" - 2026-05-01 [blocked] (id: id-3)
`,
    );
  });
});
