// @vitest-environment node
import { describe, expect, it } from "vitest";
import { DEFAULT_LABEL_COLORS } from "./constants";
import { addedLabel } from "./editor";
import { labelColor, sessionColor } from "./labels";

describe("label colours", () => {
  it("new labels take the palette in order after the defaults, wrapping round", () => {
    let state = { draftLabels: [] as string[], allLabels: ["Work", "Personal", "Meeting", "Project"], labelColors: [...DEFAULT_LABEL_COLORS] };
    const colors: string[] = [];
    for (const name of ["a", "b", "c", "d", "e", "f", "g"]) {
      state = addedLabel(state, name)!;
      colors.push(labelColor(state.labelColors, name));
    }
    expect(colors).toEqual(["#6366F1", "#EC4899", "#EF4444", "#F97316", "#84CC16", "#06B6D4", "#6366F1"]);
  });

  it("a label without an entry is grey; a session takes its first label's colour, or green", () => {
    expect(labelColor([], "Work")).toBe("#6B7280");
    const slot = { date: "2025-03-10", day: 1, hour: 9, title: "t" };
    expect(sessionColor(DEFAULT_LABEL_COLORS, slot)).toBe("#34D399");
    expect(sessionColor(DEFAULT_LABEL_COLORS, { ...slot, labels: ["Meeting", "Work"] })).toBe("#F59E0B");
    expect(sessionColor(DEFAULT_LABEL_COLORS, { ...slot, labels: ["Work", "Meeting"] })).toBe("#3B82F6");
  });
});
