import { describe, expect, it } from "vitest";
import { keepIfSame, sameRows } from "./lists";

const row = (id: string, status = "pending") => ({ id, status, description: null as string | null });

describe("sameRows", () => {
  it.each([
    ["equal records", [row("a"), row("b")], [row("a"), row("b")], true],
    ["a changed field", [row("a")], [row("a", "completed")], false],
    ["another order", [row("a"), row("b")], [row("b"), row("a")], false],
    ["one more", [row("a")], [row("a"), row("b")], false],
    ["an extra key", [row("a")], [{ ...row("a"), position: 0 }], false],
    ["null against empty text", [row("a")], [{ ...row("a"), description: "" }], false],
    ["equal texts", ["x", "y"], ["x", "y"], true],
    ["two empty lists", [], [], true],
  ])("%s: %s", (_, a, b, same) => expect(sameRows(a as never[], b as never[])).toBe(same));
});

describe("keepIfSame", () => {
  it("keeps the shown list's identity when nothing changed, takes the read list otherwise", () => {
    const shown = [row("a")];
    expect(keepIfSame([row("a")])(shown)).toBe(shown);
    const read = [row("a", "blocked")];
    expect(keepIfSame(read)(shown)).toBe(read);
  });
});
