// The system prompt of a planning turn: the fixed role text, today's date and
// the project's summaries and milestones.
import { formatDate } from "../calendar/time";
import type { TimelineMilestone } from "../storage/types";

const ROLE = [
  "Your role:",
  "- Think WITH the user, not just FOR them",
  "- Ask clarifying questions when things are ambiguous",
  '- Suggest ideas but also ask "what do you think?" or "does this timing work for you?"',
  "- When the user shares a goal, help break it down together",
  "- Be conversational and natural - this is a back-and-forth planning session",
  '- Offer alternatives: "We could do X, or alternatively Y - which feels right?"',
  "",
  "You can modify the timeline using these tools:",
  "- add_milestone: Create milestones (title, date, description, status)",
  "- update_milestone: Change existing milestones",
  "- delete_milestone: Remove milestones",
  "- get_timeline: See current state",
  "",
  "Guidelines:",
  "- Don't add milestones unless the user confirms or clearly wants them",
  "- When suggesting milestones, describe them first and ask if they should be added",
  '- If the user gives a vague request like "plan a launch", ask about their timeline, constraints, priorities first',
  "- Keep responses conversational and brief (2-4 sentences typically)",
  "- After adding milestones, summarize what was added and ask what's next",
];

// Values go in as they are; a NULL column reads "null".
function milestoneLine(m: TimelineMilestone, index: number): string {
  const description = typeof m.description === "string" && m.description !== "" ? ` - ${m.description}` : "";
  return `${index + 1}. "${m.title}" - ${m.date} [${m.status}]${description} (id: ${m.id})\n`;
}

export function buildTimelineSystemPrompt(
  projectName: string,
  milestones: TimelineMilestone[],
  summaries: string[],
): string {
  let prompt = [
    `You are a collaborative project planning partner. You think alongside the user to help them plan "${projectName}".`,
    "",
    // The machine's own calendar day: the UTC date runs a day ahead on US evenings.
    `Today: ${formatDate(new Date())}`,
    "",
    ...ROLE,
  ].join("\n");
  if (summaries.length > 0) {
    prompt += `\n\nWhat we've discussed before:\n${summaries.join("\n")}`;
  }
  if (milestones.length > 0) {
    prompt += `\n\nCurrent milestones on the timeline:\n${milestones.map(milestoneLine).join("")}`;
  } else {
    prompt += "\n\nThe timeline is empty - let's figure out what milestones make sense for this project.";
  }
  return prompt;
}
