import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ApiKeyError,
  groqApiKeyLookup,
  hasGroqApiKey,
  readGroqApiKey,
  runTimelineChat,
  subscribeGroqApiKey,
  setGroqApiKey,
  TimelineChatError,
  whenGroqApiKeySaved,
  type TimelineChatResult,
} from "../assistant";
import { StorageService } from "../storage/StorageService";
import { captureConsole, deferred } from "../storage/testkit";
import type { TimelineMilestone, TimelineProject } from "../storage/types";
import TimelinePanel from "./TimelinePanel";
import { FakeStorage, message, milestone, project } from "./testing/fakeStorage";

vi.mock("../assistant", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../assistant")>()),
  hasGroqApiKey: vi.fn(),
  setGroqApiKey: vi.fn(),
  groqApiKeyLookup: vi.fn(),
  readGroqApiKey: vi.fn(),
  subscribeGroqApiKey: vi.fn(),
  whenGroqApiKeySaved: vi.fn(),
  runTimelineChat: vi.fn(),
}));

const storage = StorageService.getInstance();
let db: FakeStorage;
let out: ReturnType<typeof captureConsole>;
let keyStored: string;
const KNOWN = { state: "known" } as const;
const keyListeners = new Set<() => void>();
/** The lookup of the stored key moves on, as the settings module tells its listeners. */
const lookupIs = (lookup: ReturnType<typeof groqApiKeyLookup>) =>
  act(() => {
    vi.mocked(groqApiKeyLookup).mockReturnValue(lookup);
    keyListeners.forEach((listener) => listener());
  });
const scrolled = vi.fn();

beforeEach(() => {
  db = new FakeStorage(storage);
  out = captureConsole();
  keyStored = "gsk_stored";
  vi.mocked(hasGroqApiKey).mockImplementation(() => keyStored !== "");
  vi.mocked(setGroqApiKey).mockImplementation((key: string) => void (keyStored = key));
  vi.mocked(whenGroqApiKeySaved).mockResolvedValue(undefined);
  vi.mocked(groqApiKeyLookup).mockReturnValue(KNOWN);
  vi.mocked(readGroqApiKey).mockResolvedValue(undefined);
  vi.mocked(subscribeGroqApiKey).mockImplementation((listener) => {
    keyListeners.add(listener);
    return () => keyListeners.delete(listener);
  });
  Element.prototype.scrollIntoView = scrolled;
});

afterEach(() => {
  cleanup();
  out.restore();
  vi.restoreAllMocks();
  vi.mocked(runTimelineChat).mockReset();
  vi.mocked(setGroqApiKey).mockClear();
  scrolled.mockReset();
});

const flush = () => act(async () => {});

/** The panel as the calendar holds it: collapsed at first, toggled by its own controls. */
function Host({ expanded = true }: { expanded?: boolean }) {
  const [isExpanded, setExpanded] = useState(expanded);
  return <TimelinePanel isExpanded={isExpanded} onToggle={() => setExpanded((e) => !e)} />;
}

async function open(expanded = true) {
  render(<Host expanded={expanded} />);
  await flush();
}

/** The expanded panel with `name`'s tab chosen and its lists read. */
async function openOn(name: string) {
  await open();
  fireEvent.click(tab(name));
  await flush();
}

function seed(name: string, milestoneTitles: string[] = [], messages: [string, string][] = []): TimelineProject {
  const p = project(name);
  db.projects.unshift(p);
  db.milestones.set(
    p.id,
    milestoneTitles.map((t, i) => milestone(p.id, t, { position: i })),
  );
  db.chat.set(
    p.id,
    messages.map(([role, content]) => message(p.id, role, content)),
  );
  return p;
}

const tab = (name: string) => screen.getByRole("button", { name });
const tabNames = () =>
  screen
    .getAllByTitle("Change color")
    .map((input) => input.previousElementSibling!.textContent);
const strip = () => [...document.querySelectorAll("[data-milestone-id]")].map((e) => e.firstElementChild!.nextElementSibling!.firstElementChild!.textContent);
const bubbles = () => [...document.querySelectorAll("[data-role]")].map((e) => [e.getAttribute("data-role"), e.textContent]);
const clickMilestone = (title: string) => fireEvent.click(screen.getByText(title));
const detail = () => (screen.queryByRole("combobox", { name: "Status" })?.closest(".border-t") ?? null) as HTMLElement | null;
const chatInput = () => screen.getByRole("textbox", { name: "Message" }) as HTMLInputElement;
const sendButton = () => screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;
const loadOf = (id: string) => [
  ["getTimelineMilestones", id],
  ["getTimelineChatHistory", id, 50],
  ["getTimelineChatSummaries", id],
];
/** Holds back the three reads of a project's load until the test releases them. */
const holdLoads = () =>
  (["getTimelineMilestones", "getTimelineChatHistory", "getTimelineChatSummaries"] as const).forEach((m) => db.holding.add(m));

function type(input: HTMLElement, text: string) {
  fireEvent.change(input, { target: { value: text } });
}

async function createProject(name: string) {
  fireEvent.click(screen.getByRole("button", { name: "+ New" }));
  type(screen.getByPlaceholderText("Project name"), name);
  fireEvent.click(screen.getByRole("button", { name: "Add" }));
  await flush();
}

async function send(text: string) {
  type(chatInput(), text);
  fireEvent.keyDown(chatInput(), { key: "Enter" });
  await flush();
}

const result = (over: Partial<TimelineChatResult> = {}): TimelineChatResult => ({
  response: "Done.",
  toolCalls: [],
  toolResults: [],
  updatedMilestones: [],
  ...over,
});

describe("collapsed bar", () => {
  it.each([
    [0, "›Projects"],
    [3, "›Projects(3)"],
  ])("with %i projects reads %j right after start, before it was ever expanded", async (n, text) => {
    for (let i = 0; i < n; i++) seed(`P${i}`);
    await open(false);
    expect(screen.getByRole("button", { expanded: false }).textContent).toBe(text);
    expect(db.calls).toEqual([["getTimelineProjects"]]);
  });

  it("opens the panel anywhere it is clicked; the header chevron folds it again, keeping the selection", async () => {
    const p = seed("Alpha", ["Kickoff"]);
    await open(false);
    fireEvent.click(screen.getByText("Projects"));
    fireEvent.click(tab("Alpha"));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Collapse projects" }));
    expect(screen.queryByText("Kickoff")).toBeNull();
    fireEvent.click(screen.getByText("Projects"));
    expect(screen.getByText("Kickoff")).toBeTruthy();
    // Folding is only a change of view: nothing is read again.
    expect(db.calls).toEqual([["getTimelineProjects"], ...loadOf(p.id)]);
  });
});

describe("storage not ready", () => {
  it("makes no call and changes nothing: the form keeps its text", async () => {
    db.ready = false;
    await open();
    expect(db.calls).toEqual([]);
    await createProject("Alpha");
    expect(db.calls).toEqual([]);
    expect((screen.getByPlaceholderText("Project name") as HTMLInputElement).value).toBe("Alpha");
  });
});

describe("projects", () => {
  it("a blank name does nothing and keeps the form; a padded one is stored and shown trimmed", async () => {
    await open();
    fireEvent.click(screen.getByRole("button", { name: "+ New" }));
    const name = screen.getByPlaceholderText("Project name");
    expect(document.activeElement).toBe(name);
    type(name, "   ");
    fireEvent.keyDown(name, { key: "Enter" });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    await flush();
    expect(db.methods()).toEqual(["getTimelineProjects"]);
    expect(screen.getByPlaceholderText("Project name")).toBeTruthy();

    type(name, "  Alpha  ");
    fireEvent.keyDown(name, { key: "Enter" });
    await flush();
    const created = db.projects[0];
    expect(db.calls).toEqual([["getTimelineProjects"], ["createTimelineProject", "Alpha"], ...loadOf(created.id)]);
    expect(screen.queryByPlaceholderText("Project name")).toBeNull();
    expect(screen.getByRole("button", { name: "+ New" })).toBeTruthy();
  });

  it("a new project is the first tab, selected in #3B82F6, with an empty strip and chat; another project's detail closes", async () => {
    seed("Beta", ["Kickoff"]);
    await openOn("Beta");
    clickMilestone("Kickoff");
    expect(detail()).not.toBeNull();

    await createProject("Alpha");
    expect(tabNames()).toEqual(["Alpha", "Beta"]);
    expect(tab("Alpha").getAttribute("aria-pressed")).toBe("true");
    expect(tab("Alpha").style.backgroundColor).toBe("rgb(59, 130, 246)");
    expect(tab("Beta").getAttribute("aria-pressed")).toBe("false");
    expect(detail()).toBeNull();
    expect(screen.getByText("No milestones yet. Let's plan together!")).toBeTruthy();
    expect(screen.getByText("Let's plan your project together!")).toBeTruthy();
  });

  it("a failed creation keeps the form open with its text and reports on the console", async () => {
    db.failing.set("createTimelineProject", "database is locked");
    await open();
    await createProject("Alpha");
    expect((screen.getByPlaceholderText("Project name") as HTMLInputElement).value).toBe("Alpha");
    expect(out.of("error")).toEqual(["Failed to create project: database is locked"]);
  });

  it("the form's × closes it and forgets the name", async () => {
    await open();
    fireEvent.click(screen.getByRole("button", { name: "+ New" }));
    type(screen.getByPlaceholderText("Project name"), "Half typed");
    fireEvent.click(screen.getByRole("button", { name: "Close new project" }));
    fireEvent.click(screen.getByRole("button", { name: "+ New" }));
    expect((screen.getByPlaceholderText("Project name") as HTMLInputElement).value).toBe("");
  });

  it("choosing the selected tab again closes the detail and reads its lists anew", async () => {
    const p = seed("Alpha", ["Kickoff"]);
    await openOn("Alpha");
    clickMilestone("Kickoff");
    db.milestones.get(p.id)!.push(milestone(p.id, "Added elsewhere", { position: 1 }));
    fireEvent.click(tab("Alpha"));
    expect(detail()).toBeNull();
    await flush();
    expect(strip()).toEqual(["Kickoff", "Added elsewhere"]);
    expect(db.calls).toEqual([["getTimelineProjects"], ...loadOf(p.id), ...loadOf(p.id)]);
  });

  it("selecting a project, even the one shown before, empties the lists until they are read again", async () => {
    const a = seed("Alpha", ["A1"], [["user", "about alpha"]]);
    seed("Beta", ["B1"]);
    await openOn("Alpha");
    fireEvent.click(tab("Beta"));
    expect(strip()).toEqual([]);
    await flush();
    holdLoads();
    db.milestones.get(a.id)!.push(milestone(a.id, "A2", { position: 1 }));
    fireEvent.click(tab("Alpha"));
    expect(strip()).toEqual([]);
    expect(bubbles()).toEqual([]);
    db.holding.clear();
    db.held.forEach((h) => h.release());
    await flush();
    expect(strip()).toEqual(["A1", "A2"]);
    expect(bubbles()).toEqual([["user", "about alpha"]]);
  });

  it("deleting the selected project leaves none selected; deleting another keeps selection and lists", async () => {
    const a = seed("Alpha", ["Kickoff"]);
    const b = seed("Beta");
    await openOn("Alpha");
    fireEvent.click(within(tab("Beta").parentElement!).getByTitle("Delete project"));
    await flush();
    expect(tabNames()).toEqual(["Alpha"]);
    expect(strip()).toEqual(["Kickoff"]);
    fireEvent.click(within(tab("Alpha").parentElement!).getByTitle("Delete project"));
    await flush();
    expect(screen.getByText("Select or create a project to start planning together")).toBeTruthy();
    expect(screen.queryAllByTitle("Change color")).toEqual([]);
    expect(db.calls.slice(-2)).toEqual([
      ["deleteTimelineProject", b.id],
      ["deleteTimelineProject", a.id],
    ]);
  });

  it("a failed deletion keeps the project", async () => {
    seed("Alpha");
    db.failing.set("deleteTimelineProject", "FOREIGN KEY constraint failed");
    await open();
    fireEvent.click(screen.getByTitle("Delete project"));
    await flush();
    expect(tabNames()).toEqual(["Alpha"]);
    expect(out.of("error")).toEqual(["Failed to delete project: FOREIGN KEY constraint failed"]);
  });

  it("a colour change of the selected project recolours its tab after the write and reloads; another's does not reload", async () => {
    const a = seed("Alpha");
    const b = seed("Beta");
    await openOn("Alpha");
    db.holding.add("updateTimelineProject");
    const [betaColor, alphaColor] = screen.getAllByTitle("Change color") as HTMLInputElement[];
    fireEvent.change(alphaColor, { target: { value: "#ff0000" } });
    await flush();
    // Not before the write succeeded.
    expect(tab("Alpha").style.backgroundColor).toBe("rgb(59, 130, 246)");
    db.held[0].release();
    await flush();
    expect(tab("Alpha").style.backgroundColor).toBe("rgb(255, 0, 0)");
    fireEvent.change(betaColor, { target: { value: "#00ff00" } });
    db.held[1].release();
    await flush();
    expect((screen.getAllByTitle("Change color")[0] as HTMLInputElement).value).toBe("#00ff00");
    expect(tab("Beta").style.backgroundColor).toBe("");
    expect(db.calls.slice(4)).toEqual([
      ["updateTimelineProject", a.id, { color: "#ff0000" }],
      ...loadOf(a.id),
      ["updateTimelineProject", b.id, { color: "#00ff00" }],
    ]);
  });

  it("a reload that reads the same lists keeps them (no new scroll); one that reads a new message shows it and scrolls", async () => {
    const a = seed("Alpha", ["A1"], [["user", "hello"]]);
    await openOn("Alpha");
    const bubble = document.querySelector("[data-role]");
    scrolled.mockClear();
    fireEvent.change(screen.getByTitle("Change color"), { target: { value: "#ff0000" } });
    await flush();
    expect(db.methods().filter((m) => m === "getTimelineChatHistory")).toHaveLength(2);
    expect(document.querySelector("[data-role]")).toBe(bubble);
    expect(scrolled).not.toHaveBeenCalled();
    db.chat.get(a.id)!.push(message(a.id, "assistant", "written by another turn"));
    fireEvent.change(screen.getByTitle("Change color"), { target: { value: "#00ff00" } });
    await flush();
    expect(bubbles().at(-1)).toEqual(["assistant", "written by another turn"]);
    expect(scrolled).toHaveBeenCalledTimes(1);
  });

  it("a colour drag whose writes answer slowly ends with the last colour chosen, in storage and on the tab", async () => {
    const a = seed("Alpha");
    await openOn("Alpha");
    db.holding.add("updateTimelineProject");
    const picker = screen.getByTitle("Change color");
    for (const c of ["#100000", "#200000", "#300000", "#400000"]) fireEvent.change(picker, { target: { value: c } });
    await flush();
    // One write at a time; the colours passed over while it ran are skipped.
    expect(db.heldFor("updateTimelineProject").map((h) => h.args)).toEqual([[a.id, { color: "#100000" }]]);
    db.held[0].release();
    await flush();
    expect(db.heldFor("updateTimelineProject").map((h) => h.args[1])).toEqual([{ color: "#100000" }, { color: "#400000" }]);
    db.held[1].release();
    await flush();
    expect(db.projects[0].color).toBe("#400000");
    expect(tab("Alpha").style.backgroundColor).toBe("rgb(64, 0, 0)");
  });
});

describe("loads that overlap", () => {
  it("fast tab switches answered in reverse show only the selected project's lists", async () => {
    const a = seed("Alpha", ["A1"], [["user", "about alpha"]]);
    const b = seed("Beta", ["B1"], [["user", "about beta"]]);
    db.summaries.set(a.id, [{ id: "s", project_id: a.id, summary: "alpha so far", message_count: 1, created_at: "" }]);
    await open();
    holdLoads();
    fireEvent.click(tab("Alpha"));
    await flush();
    fireEvent.click(tab("Beta"));
    await flush();
    // Beta's reads answer first, then Alpha's stale ones.
    for (const h of db.held.slice(3)) h.release();
    await flush();
    expect(strip()).toEqual(["B1"]);
    for (const h of db.held.slice(0, 3)) h.release();
    await flush();
    expect(strip()).toEqual(["B1"]);
    expect(bubbles()).toEqual([["user", "about beta"]]);
    expect(db.calls.slice(1)).toEqual([...loadOf(a.id), ...loadOf(b.id)]);
  });

  it("a load that fails keeps the lists as they were", async () => {
    seed("Alpha", ["A1"]);
    await openOn("Alpha");
    db.failing.set("getTimelineChatSummaries", "disk I/O error");
    fireEvent.change(screen.getByTitle("Change color"), { target: { value: "#ff0000" } });
    await flush();
    expect(strip()).toEqual(["A1"]);
    expect(out.of("error")).toEqual(["Failed to load the project's timeline: disk I/O error"]);
  });

  it("a load that read before a deletion landed does not bring the deleted milestone back", async () => {
    seed("Alpha", ["A1", "A2"]);
    await openOn("Alpha");
    db.holding.add("getTimelineMilestones");
    // The colour change reloads; its milestone read runs before the deletion.
    fireEvent.change(screen.getByTitle("Change color"), { target: { value: "#ff0000" } });
    await flush();
    fireEvent.click(screen.getAllByTitle("Delete milestone")[0]);
    await flush();
    expect(strip()).toEqual(["A2"]);
    db.holding.clear();
    db.heldFor("getTimelineMilestones")[0].release();
    await flush();
    // Read again, since the list changed while the first read waited.
    expect(strip()).toEqual(["A2"]);
    expect(db.methods().filter((m) => m === "getTimelineMilestones")).toHaveLength(3);
  });
});

describe("milestones", () => {
  async function openWith(titles: string[], extra: Partial<TimelineMilestone>[] = []) {
    const p = seed("Alpha", titles);
    extra.forEach((e, i) => Object.assign(db.milestones.get(p.id)![i], e));
    await openOn("Alpha");
    return p;
  }

  it("clicking the shown milestone closes the detail; clicking another shows that one", async () => {
    await openWith(["One", "Two"]);
    clickMilestone("One");
    expect(within(detail()!).getAllByText("One")).toHaveLength(1);
    clickMilestone("Two");
    expect(within(detail()!).getByText("Two")).toBeTruthy();
    // On the strip, not in the detail.
    fireEvent.click(within(document.querySelectorAll<HTMLElement>("[data-milestone-id]")[1]).getByText("Two"));
    expect(detail()).toBeNull();
    clickMilestone("One");
    fireEvent.click(screen.getByRole("button", { name: "Close milestone" }));
    expect(detail()).toBeNull();
  });

  it("deleting any milestone closes the detail, from the strip (without toggling) or from the detail", async () => {
    const p = await openWith(["One", "Two", "Three"]);
    const [one, two] = db.milestones.get(p.id)!;
    clickMilestone("One");
    fireEvent.click(screen.getAllByTitle("Delete milestone")[1]);
    await flush();
    expect(strip()).toEqual(["One", "Three"]);
    expect(detail()).toBeNull();
    clickMilestone("One");
    fireEvent.click(within(detail()!).getByRole("button", { name: "Delete" }));
    await flush();
    expect(strip()).toEqual(["Three"]);
    expect(detail()).toBeNull();
    expect(db.calls.slice(-2)).toEqual([
      ["deleteTimelineMilestone", two.id],
      ["deleteTimelineMilestone", one.id],
    ]);
  });

  it("two deletions answered in reverse remove both", async () => {
    await openWith(["One", "Two", "Three"]);
    db.holding.add("deleteTimelineMilestone");
    fireEvent.click(screen.getAllByTitle("Delete milestone")[0]);
    fireEvent.click(screen.getAllByTitle("Delete milestone")[1]);
    await flush();
    db.held[1].release();
    await flush();
    db.held[0].release();
    await flush();
    expect(strip()).toEqual(["Three"]);
  });

  it("a status change shows on the strip and in the detail only once the write succeeded", async () => {
    const p = await openWith(["One"]);
    clickMilestone("One");
    db.holding.add("updateTimelineMilestone");
    fireEvent.change(screen.getByRole("combobox", { name: "Status" }), { target: { value: "in_progress" } });
    await flush();
    const pill = () => screen.getByText(/^(pending|in progress)$/);
    expect(pill().textContent).toBe("pending");
    db.held[0].release();
    await flush();
    expect(pill().textContent).toBe("in progress");
    expect((screen.getByRole("combobox", { name: "Status" }) as HTMLSelectElement).value).toBe("in_progress");
    expect(db.calls.at(-1)).toEqual(["updateTimelineMilestone", db.milestones.get(p.id)![0].id, { status: "in_progress" }]);
  });

  it("an unknown status shows as stored in the select, so choosing Pending resets it", async () => {
    await openWith(["One"], [{ status: "review" }]);
    clickMilestone("One");
    const select = screen.getByRole("combobox", { name: "Status" }) as HTMLSelectElement;
    expect(select.value).toBe("review");
    expect(select.selectedOptions[0].textContent).toBe("review");
    expect([...select.options].map((o) => [o.textContent, o.disabled])).toEqual([
      ["review", true],
      ["Pending", false],
      ["In Progress", false],
      ["Completed", false],
      ["Blocked", false],
    ]);
    fireEvent.change(select, { target: { value: "pending" } });
    await flush();
    expect(db.calls.at(-1)?.[2]).toEqual({ status: "pending" });
  });

  it("a null status reads pending on its pill and in the select, in the grey of other statuses", async () => {
    await openWith(["One"], [{ status: null as unknown as string }]);
    const pill = screen.getByText("pending");
    expect(pill.style.color).toBe("rgb(156, 163, 175)");
    clickMilestone("One");
    expect((screen.getByRole("combobox", { name: "Status" }) as HTMLSelectElement).value).toBe("pending");
  });

  it("the detail shows description, task and to-do only when they are set; the date as Mar 5", async () => {
    await openWith(["Bare", "Full"], [{}, { description: "Ship it", agent_task: "draft notes", agent_todo: "review", date: "2025-03-05" }]);
    clickMilestone("Bare");
    expect(within(detail()!).getByText("Bare").parentElement!.textContent).toBe("BareMar 5");
    clickMilestone("Full");
    expect(within(detail()!).getByText("Full").parentElement!.textContent).toBe("FullMar 5Ship itTask: draft notesTodo: review");
  });
});

describe("MilestoneStrip", () => {
  // 16 items on a strip box of 16 × 180 + 100 px, in an area as wide as the window (jsdom lays nothing out).
  const steps = (lead: string) => [...Array.from({ length: 15 }, (_, i) => `${lead} ${i + 1}`), `${lead} next year`];
  const area = () => document.querySelector("[data-milestone-id]")!.closest(".overflow-auto") as HTMLElement;
  const scrollTo = (left: number) =>
    act(() => {
      area().scrollLeft = left;
      fireEvent.scroll(area());
    });
  const END = 16 * 180 + 100 - window.innerWidth;

  it("every milestone can be scrolled into view, also after a collapse and expand, a project switch and a resize", async () => {
    seed("Beta", steps("Beta"));
    seed("Alpha", steps("Step"));
    await openOn("Alpha");
    expect(strip()[0]).toBe("Step 1");
    await scrollTo(END);
    expect(strip().slice(-3)).toEqual(["Step 14", "Step 15", "Step next year"]);
    expect(strip()).not.toContain("Step 1");

    // Expanding builds the area anew, scrolled to its start.
    fireEvent.click(screen.getByRole("button", { name: "Collapse projects" }));
    fireEvent.click(screen.getByText("Projects"));
    expect(strip()[0]).toBe("Step 1");
    await scrollTo(END);
    expect(strip().slice(-3)).toEqual(["Step 14", "Step 15", "Step next year"]);

    // The area keeps its scroll across a switch; the other project's items there are drawn.
    fireEvent.click(tab("Beta"));
    await flush();
    expect(strip().slice(-2)).toEqual(["Beta 15", "Beta next year"]);
    await scrollTo(0);
    expect(strip()[0]).toBe("Beta 1");

    // A wider area draws what it shows.
    const observed: ResizeObserverCallback[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: ResizeObserverCallback) {
          observed.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    try {
      fireEvent.click(screen.getByRole("button", { name: "Collapse projects" }));
      fireEvent.click(screen.getByText("Projects"));
      await flush();
      expect(strip()).not.toContain("Beta next year");
      Object.defineProperty(area(), "clientWidth", { value: 16 * 180 + 100 });
      act(() => observed.forEach((callback) => callback([], {} as ResizeObserver)));
      expect(strip()).toEqual(steps("Beta"));
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("API key", () => {
  it("without a stored key the form shows, the chat is locked and reads Add API key first...", async () => {
    keyStored = "";
    seed("Alpha");
    await openOn("Alpha");
    expect(screen.getByText("Enter your Groq API key to enable AI chat.", { exact: false })).toBeTruthy();
    const link = screen.getByRole("link", { name: "Get one free" });
    expect([link.getAttribute("href"), link.getAttribute("target"), link.getAttribute("rel")]).toEqual([
      "https://console.groq.com/keys",
      "_blank",
      "noopener noreferrer",
    ]);
    expect(screen.getByLabelText("API key").getAttribute("placeholder")).toBe("gsk_...");
    expect(chatInput().disabled).toBe(true);
    expect(chatInput().placeholder).toBe("Add API key first...");
    expect(sendButton().disabled).toBe(true);
    expect(screen.queryByText("Let's plan your project together!")).toBeNull();
    expect(screen.queryByText("Change API key")).toBeNull();
  });

  it("a blank key is not saved; a padded one is saved trimmed, the form closes empty; Change API key shows it again", async () => {
    keyStored = "";
    seed("Alpha");
    await openOn("Alpha");
    const key = screen.getByLabelText("API key");
    type(key, "   ");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(setGroqApiKey).not.toHaveBeenCalled();
    type(key, "  gsk_abc  ");
    fireEvent.keyDown(key, { key: "Enter" });
    expect(vi.mocked(setGroqApiKey).mock.calls).toEqual([["gsk_abc"]]);
    expect(screen.queryByLabelText("API key")).toBeNull();
    expect(chatInput().placeholder).toBe("What should we plan next?");
    fireEvent.click(screen.getByRole("button", { name: "Change API key" }));
    expect((screen.getByLabelText("API key") as HTMLInputElement).value).toBe("");
    // With the form shown sending stays locked, though a key is stored.
    expect(chatInput().disabled).toBe(true);
  });

  it("a key the protected store refuses brings the form back with it typed; a refusal of a key replaced since does not", async () => {
    keyStored = "";
    seed("Alpha");
    await openOn("Alpha");
    const save = (key: string) => {
      const written = deferred<void>();
      vi.mocked(whenGroqApiKeySaved).mockReturnValueOnce(written.promise);
      type(screen.getByLabelText("API key"), key);
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
      return written;
    };
    const old = save("gsk_old");
    fireEvent.click(screen.getByRole("button", { name: "Change API key" }));
    const replaced = save("gsk_new");
    await act(async () => old.reject("could not store the API key in the secret service: locked"));
    expect(screen.queryByLabelText("API key")).toBeNull();
    await act(async () => replaced.reject(new Error("could not write the API key file: Permission denied")));
    expect((screen.getByLabelText("API key") as HTMLInputElement).value).toBe("gsk_new");
    // The run has the key: the chat takes messages while the form says it was not kept.
    expect(chatInput().disabled).toBe(false);
    // One line says why, so the user does not just press Save again.
    expect(screen.getAllByRole("alert").map((line) => line.textContent)).toEqual([
      "The API key could not be saved: could not write the API key file: Permission denied",
    ]);

    save("gsk_new").resolve();
    await flush();
    expect(screen.queryByLabelText("API key")).toBeNull();
    expect(vi.mocked(setGroqApiKey).mock.calls).toEqual([["gsk_old"], ["gsk_new"], ["gsk_new"]]);
  });
});

describe("API key lookup and keeping", () => {
  const SILENT = "the secret service did not answer within 10 seconds";
  const lookupLine = () => screen.queryByRole("status")?.textContent ?? null;

  it("while the lookup runs no form is offered; once it finds no key the form shows", async () => {
    keyStored = "";
    vi.mocked(groqApiKeyLookup).mockReturnValue({ state: "looking" });
    seed("Alpha");
    await openOn("Alpha");
    expect(screen.queryByLabelText("API key")).toBeNull();
    expect(chatInput().placeholder).toBe("What should we plan next?");
    await lookupIs(KNOWN);
    expect(screen.getByLabelText("API key")).toBeTruthy();
    expect(chatInput().placeholder).toBe("Add API key first...");
  });

  it("a lookup the keyring did not answer says so, offers no form, and is tried again by a message and by opening the panel", async () => {
    keyStored = "";
    vi.mocked(groqApiKeyLookup).mockReturnValue({ state: "unanswered", reason: SILENT });
    seed("Alpha");
    await openOn("Alpha");
    expect(lookupLine()).toBe(
      `The stored API key could not be read: ${SILENT}. It is looked up again when you send a message.`,
    );
    expect(screen.queryByLabelText("API key")).toBeNull();
    expect(screen.queryByText("Change API key")).toBeNull();
    expect(readGroqApiKey).toHaveBeenCalledTimes(1); // the open panel tried once

    // Still no answer: nothing is stored or sent, and the text comes back.
    await send("plan the launch");
    expect(readGroqApiKey).toHaveBeenCalledTimes(2);
    expect(chatInput().value).toBe("plan the launch");
    expect(db.methods().filter((m) => m === "addTimelineChatMessage")).toEqual([]);
    expect(runTimelineChat).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Collapse projects" }));
    fireEvent.click(screen.getByText("Projects"));
    await flush();
    expect(readGroqApiKey).toHaveBeenCalledTimes(3);

    // The keyring answers: the next message goes out with the stored key.
    vi.mocked(readGroqApiKey).mockImplementationOnce(async () => {
      keyStored = "gsk_stored";
      await lookupIs(KNOWN);
    });
    vi.mocked(runTimelineChat).mockResolvedValue(result());
    fireEvent.click(tab("Alpha"));
    await flush();
    await send("plan the launch");
    expect(lookupLine()).toBeNull();
    expect(runTimelineChat).toHaveBeenCalledTimes(1);
    expect(bubbles()).toEqual([
      ["user", "plan the launch"],
      ["assistant", "Done."],
    ]);
  });

  it("a stored key the host cannot read leaves no key: the form says why and sends nothing; a key saved there is used, and opening the panel looks again", async () => {
    const unusable = "the API key file /home/u/.config/com.vantreel.halvorn-calendar/groq-api-key cannot be used (it is not a regular file)";
    keyStored = "";
    vi.mocked(readGroqApiKey).mockClear();
    vi.mocked(groqApiKeyLookup).mockReturnValue({ state: "unreadable", reason: unusable });
    seed("Alpha");
    await openOn("Alpha");
    expect(lookupLine()).toBe(`The stored API key could not be read: ${unusable}. A key saved here takes its place.`);
    expect(screen.getByLabelText("API key")).toBeTruthy();
    expect([chatInput().disabled, chatInput().placeholder]).toEqual([true, "Add API key first..."]);
    await send("plan the launch");
    expect(runTimelineChat).not.toHaveBeenCalled();
    expect(readGroqApiKey).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Collapse projects" }));
    fireEvent.click(screen.getByText("Projects"));
    await flush();
    expect(readGroqApiKey).toHaveBeenCalledTimes(2);

    fireEvent.click(tab("Alpha"));
    await flush();
    type(screen.getByLabelText("API key"), "gsk_typed");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await lookupIs(KNOWN);
    expect(vi.mocked(setGroqApiKey).mock.calls).toEqual([["gsk_typed"]]);
    expect([lookupLine(), screen.queryByLabelText("API key")]).toEqual([null, null]);
    vi.mocked(runTimelineChat).mockResolvedValue(result());
    await send("plan the launch");
    expect(runTimelineChat).toHaveBeenCalledTimes(1);
  });

  it("a key that could not be kept works for this run: the chat takes messages at once, the form's lines stay until it is closed", async () => {
    keyStored = "";
    seed("Alpha");
    await openOn("Alpha");
    vi.mocked(whenGroqApiKeySaved).mockRejectedValueOnce("could not store the API key in the secret service: Cannot create an item in a locked collection");
    type(screen.getByLabelText("API key"), "gsk_run");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await flush();
    const formLines = () => [
      ...screen.getAllByRole("alert").map((line) => line.textContent),
      screen.getByText("The chat uses it until the program ends; it will be asked for again at the next start.").textContent,
    ];
    const said = [
      "The API key could not be saved: could not store the API key in the secret service: Cannot create an item in a locked collection",
      "The chat uses it until the program ends; it will be asked for again at the next start.",
    ];
    expect(formLines()).toEqual(said);
    expect([chatInput().disabled, chatInput().placeholder]).toEqual([false, "What should we plan next?"]);
    vi.mocked(runTimelineChat).mockResolvedValue(result());
    type(chatInput(), "plan");
    fireEvent.click(sendButton());
    await flush();
    expect(runTimelineChat).toHaveBeenCalledTimes(1);
    expect(bubbles()).toEqual([
      ["user", "plan"],
      ["assistant", "Done."],
    ]);
    expect(formLines()).toEqual(said);

    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByLabelText("API key")).toBeNull();
    expect(chatInput().disabled).toBe(false);
    expect(screen.getByRole("button", { name: "Change API key" })).toBeTruthy();
  });

  it.each([
    ["a zero-width space", "gsk_ab\u200bcd", "it holds U+200B at position 7"],
    ["a euro sign", "gsk_€", 'it holds "€" (U+20AC) at position 5'],
  ])("a key with %s is refused by Save with one line saying why", async (_, key, why) => {
    keyStored = "";
    seed("Alpha");
    await openOn("Alpha");
    type(screen.getByLabelText("API key"), key);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(setGroqApiKey).not.toHaveBeenCalled();
    expect(screen.getAllByRole("alert").map((line) => line.textContent)).toEqual([
      `The API key could not be saved: ${why}, and a key can hold only visible ASCII characters`,
    ]);
    expect((screen.getByLabelText("API key") as HTMLInputElement).value).toBe(key);
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
  });

  it("a turn that could not build its request for the key says the key is the cause", async () => {
    const p = seed("Alpha");
    await openOn("Alpha");
    vi.mocked(runTimelineChat).mockRejectedValueOnce(
      new ApiKeyError("it holds U+200B at position 7, and a key can hold only visible ASCII characters"),
    );
    await send("plan");
    const said =
      'Sorry, I could not send your message. The API key cannot be sent: it holds U+200B at position 7, and a key can hold only visible ASCII characters; please enter it again under "Change API key".';
    expect(bubbles().at(-1)).toEqual(["assistant", said]);
    expect(db.calls.filter((c) => c[0] === "addTimelineChatMessage").at(-1)).toEqual(["addTimelineChatMessage", p.id, "assistant", said]);
  });
});

/** Sends "plan" in one project and selects another while the turn still waits for the assistant. */
async function sendThenSwitch(from: string, to: string) {
  await openOn(from);
  const turn = deferred<TimelineChatResult>();
  vi.mocked(runTimelineChat).mockReturnValue(turn.promise);
  await send("plan");
  fireEvent.click(tab(to));
  await flush();
  return turn;
}

describe("chat", () => {
  async function openChat(messages: [string, string][] = [], titles: string[] = []) {
    const p = seed("Launch", titles, messages);
    await openOn("Launch");
    return p;
  }

  it("the empty chat invites a first question", async () => {
    await openChat();
    expect(screen.getByText("Let's plan your project together!")).toBeTruthy();
    expect(screen.getByText('Try: "What milestones should we have for a product launch?"')).toBeTruthy();
  });

  it("shows messages as typed: markup is text, line breaks are blanks; an empty one is an empty bubble", async () => {
    await openChat([
      ["user", "<b>bold</b> & <i>"],
      ["assistant", "line one\nline two"],
      ["assistant", ""],
    ]);
    expect(bubbles()).toEqual([
      ["user", "<b>bold</b> & <i>"],
      ["assistant", "line one\nline two"],
      ["assistant", ""],
    ]);
    expect(document.querySelector("b")).toBeNull();
    expect(getComputedStyle(document.querySelector("[data-role=assistant]")!).whiteSpace).not.toMatch(/pre/);
    expect(scrolled).toHaveBeenLastCalledWith({ behavior: "smooth" });
  });

  it.each([
    ["a blank input", "   ", "gsk_stored"],
    ["no stored key", "hello", ""],
  ])("does nothing with %s", async (_, text, key) => {
    await openChat();
    keyStored = key;
    await send(text);
    expect(db.methods().filter((m) => m === "addTimelineChatMessage")).toEqual([]);
    expect(runTimelineChat).not.toHaveBeenCalled();
    if (text.trim() === "") expect(sendButton().disabled).toBe(true);
  });

  it("one turn: input emptied first, the question stored, the history without it, the reply stored with the tool information", async () => {
    const p = await openChat([["user", "earlier"], ["assistant", "earlier reply"]], ["Old"]);
    const turn = deferred<TimelineChatResult>();
    vi.mocked(runTimelineChat).mockReturnValue(turn.promise);
    db.holding.add("addTimelineChatMessage");
    await send("  plan the launch  ");
    expect(chatInput().value).toBe("");
    expect(chatInput().disabled).toBe(true);
    expect(screen.getByLabelText("Waiting for the reply").textContent).toBe("...");
    db.held[0].release();
    await flush();
    expect(bubbles().at(-1)).toEqual(["user", "plan the launch"]);
    const oldMilestones = db.milestones.get(p.id)!;
    expect(vi.mocked(runTimelineChat).mock.calls).toEqual([
      [
        p.id,
        "Launch",
        "plan the launch",
        [
          { role: "user", content: "earlier" },
          { role: "assistant", content: "earlier reply" },
        ],
        oldMilestones,
        [],
      ],
    ]);
    const added = milestone(p.id, "Beta release", { date: "2025-04-01" });
    const toolCalls = [{ id: "call_1", type: "function", function: { name: "add_milestone", arguments: "{}" } }];
    const toolResults = [{ tool_call_id: "call_1", result: added, success: true }];
    turn.resolve(result({ response: "Added it.", toolCalls, toolResults, updatedMilestones: [...oldMilestones, added] }));
    await flush();
    db.held[1].release();
    await flush();
    expect(db.calls.filter((c) => c[0] === "addTimelineChatMessage")).toEqual([
      ["addTimelineChatMessage", p.id, "user", "plan the launch"],
      ["addTimelineChatMessage", p.id, "assistant", "Added it.", { toolCalls, toolResults }],
    ]);
    expect(bubbles().slice(-2)).toEqual([
      ["user", "plan the launch"],
      ["assistant", "Added it."],
    ]);
    expect(strip()).toEqual(["Old", "Beta release"]);
    expect(screen.queryByLabelText("Waiting for the reply")).toBeNull();
    expect(chatInput().disabled).toBe(false);
  });

  it("a turn without tool calls stores the reply without tool information; an empty reply is an empty bubble", async () => {
    const p = await openChat();
    vi.mocked(runTimelineChat).mockResolvedValue(result({ response: "" }));
    await send("hi");
    expect(vi.mocked(runTimelineChat).mock.calls[0][3]).toEqual([]);
    expect(db.calls.filter((c) => c[0] === "addTimelineChatMessage").at(-1)).toEqual([
      "addTimelineChatMessage",
      p.id,
      "assistant",
      "",
    ]);
    expect(bubbles()).toEqual([
      ["user", "hi"],
      ["assistant", ""],
    ]);
  });

  it("a failed turn stores and shows the apology, keeps the milestones, and later turns send it as history", async () => {
    const p = await openChat([], ["Kept"]);
    vi.mocked(runTimelineChat).mockRejectedValueOnce(new Error("All models failed"));
    await send("plan");
    expect(out.lines.filter((l) => l.level === "error").map((l) => l.text)).toEqual(["Chat error: All models failed"]);
    expect(bubbles()).toEqual([
      ["user", "plan"],
      ["assistant", "Sorry, I encountered an error. Please try again."],
    ]);
    expect(db.calls.at(-1)).toEqual(["addTimelineChatMessage", p.id, "assistant", "Sorry, I encountered an error. Please try again."]);
    expect(strip()).toEqual(["Kept"]);
    vi.mocked(runTimelineChat).mockResolvedValueOnce(result({ updatedMilestones: db.milestones.get(p.id) }));
    await send("again");
    expect(vi.mocked(runTimelineChat).mock.calls[1][3]).toEqual([
      { role: "user", content: "plan" },
      { role: "assistant", content: "Sorry, I encountered an error. Please try again." },
    ]);
  });

  it("a failed turn whose tools stored something says what after the apology, with the calls, and shows it on the strip", async () => {
    const p = await openChat([], ["Kept"]);
    const kickoff = milestone(p.id, "Kickoff", { date: "2026-12-21" });
    const toolCalls = [{ id: "call_1", type: "function", function: { name: "add_milestone", arguments: "{}" } }];
    const toolResults = [{ tool_call_id: "call_1", result: kickoff, success: true }];
    vi.mocked(runTimelineChat).mockImplementationOnce(async () => {
      db.milestones.get(p.id)!.push(kickoff); // what the tool stored before the service failed
      throw new TimelineChatError(new Error("All models failed"), toolCalls, toolResults, 'added "Kickoff" on 2026-12-21');
    });
    await send("add a kickoff");
    const said = 'Sorry, I encountered an error. Please try again. Before the error I had already added "Kickoff" on 2026-12-21.';
    expect(out.of("error")).toEqual(["Chat error: All models failed"]);
    expect(bubbles()).toEqual([
      ["user", "add a kickoff"],
      ["assistant", said],
    ]);
    expect(db.calls.filter((c) => c[0] === "addTimelineChatMessage").at(-1)).toEqual([
      "addTimelineChatMessage",
      p.id,
      "assistant",
      said,
      { toolCalls, toolResults },
    ]);
    expect(strip()).toEqual(["Kept", "Kickoff"]);

    // The next turn's history and milestones carry it; a reply that cannot be stored after the calls says it too.
    vi.mocked(runTimelineChat).mockResolvedValueOnce(result({ toolCalls, toolResults }));
    db.holding.add("addTimelineChatMessage");
    await send("again");
    db.held[0].release();
    await flush();
    expect(vi.mocked(runTimelineChat).mock.calls[1].slice(3, 5)).toEqual([
      [
        { role: "user", content: "add a kickoff" },
        { role: "assistant", content: said },
      ],
      db.milestones.get(p.id),
    ]);
    db.held[1].fail("database is locked");
    await flush();
    db.held[2].release();
    await flush();
    expect(bubbles().at(-1)).toEqual(["assistant", said]);
    expect(db.calls.at(-1)).toEqual(["addTimelineChatMessage", p.id, "assistant", said, { toolCalls, toolResults }]);
  });

  it("storing the reply fails: the apology follows; storing that fails too: the turn still ends", async () => {
    await openChat();
    vi.mocked(runTimelineChat).mockResolvedValue(result());
    db.holding.add("addTimelineChatMessage");
    await send("plan");
    db.held[0].release();
    await flush();
    db.held[1].fail("database is locked");
    await flush();
    expect(out.of("error")).toEqual(["Chat error: database is locked"]);
    db.held[2].fail("database is locked");
    await flush();
    expect(out.of("error").at(-1)).toBe("Failed to store chat message: database is locked");
    expect(bubbles()).toEqual([["user", "plan"]]);
    expect(chatInput().disabled).toBe(false);
  });

  it("a question that cannot be stored puts the typed text back and asks nothing", async () => {
    await openChat();
    db.failing.set("addTimelineChatMessage", "Database not initialized");
    await send("  plan the launch ");
    expect(chatInput().value).toBe("plan the launch");
    expect(runTimelineChat).not.toHaveBeenCalled();
    expect(chatInput().disabled).toBe(false);
    expect(out.of("error")).toEqual(["Failed to store chat message: Database not initialized"]);
  });

  it("while a turn runs, no other turn starts, in any project", async () => {
    seed("Other");
    await openChat();
    const turn = deferred<TimelineChatResult>();
    vi.mocked(runTimelineChat).mockReturnValue(turn.promise);
    type(chatInput(), "first");
    fireEvent.keyDown(chatInput(), { key: "Enter" });
    fireEvent.keyDown(chatInput(), { key: "Enter" });
    await flush();
    fireEvent.click(tab("Other"));
    await flush();
    type(chatInput(), "second");
    fireEvent.keyDown(chatInput(), { key: "Enter" });
    fireEvent.click(sendButton());
    await flush();
    expect(runTimelineChat).toHaveBeenCalledTimes(1);
    expect(sendButton().disabled).toBe(true);
    await act(async () => turn.resolve(result()));
    expect(sendButton().disabled).toBe(false);
  });

  it("while a turn runs in one project, the other projects' input says which project it waits for", async () => {
    seed("Other");
    await openChat();
    const turn = deferred<TimelineChatResult>();
    vi.mocked(runTimelineChat).mockReturnValue(turn.promise);
    await send("first");
    expect(chatInput().placeholder).toBe("What should we plan next?");
    fireEvent.click(tab("Other"));
    await flush();
    expect(chatInput().disabled).toBe(true);
    expect(chatInput().placeholder).toBe('Waiting for the reply in "Launch"...');
    expect(screen.queryByLabelText("Waiting for the reply")).toBeNull();
    // The project is gone while its turn runs: still said, without a name.
    await act(async () => fireEvent.click(screen.getAllByTitle("Delete project")[0]));
    expect(chatInput().placeholder).toBe("Waiting for the reply in another project...");
    await act(async () => turn.resolve(result()));
    expect(chatInput().placeholder).toBe("What should we plan next?");
  });

  it("Enter with Shift sends nothing", async () => {
    await openChat();
    type(chatInput(), "draft");
    fireEvent.keyDown(chatInput(), { key: "Enter", shiftKey: true });
    await flush();
    expect(runTimelineChat).not.toHaveBeenCalled();
    expect(chatInput().value).toBe("draft");
  });

  it.each([
    ["with its reply", true],
    ["with the apology", false],
  ])("a turn that ends %s after another project was selected stores under its own project and leaves the shown lists alone", async (_, succeeds) => {
    const launch = seed("Launch", ["L1"]);
    const other = seed("Other", ["O1"], [["user", "other talk"]]);
    const turn = await sendThenSwitch("Launch", "Other");
    expect(screen.queryByLabelText("Waiting for the reply")).toBeNull();
    await act(async () =>
      succeeds
        ? turn.resolve(result({ response: "Launch reply", updatedMilestones: [milestone(launch.id, "L2")] }))
        : turn.reject(new Error("All models failed")),
    );
    expect(strip()).toEqual(["O1"]);
    expect(bubbles()).toEqual([["user", "other talk"]]);
    expect(db.chat.get(launch.id)!.map((m) => m.content)).toEqual([
      "plan",
      succeeds ? "Launch reply" : "Sorry, I encountered an error. Please try again.",
    ]);
    expect(db.chat.get(other.id)!.map((m) => m.content)).toEqual(["other talk"]);
    // Back on Launch: what it showed before the turn ended is not shown again; the stored chat is.
    db.holding.add("getTimelineChatHistory");
    fireEvent.click(tab("Launch"));
    expect(bubbles()).toEqual([]);
    db.holding.clear();
    db.held.forEach((h) => h.release());
    await flush();
    expect(bubbles().map(([, text]) => text)).toEqual(db.chat.get(launch.id)!.map((m) => m.content));
  });

  it.each([
    ["the read answers before the reply is appended", true],
    ["the reply is appended before the read answers", false],
  ])("back on the turn's project before it ends, the reply shows once: %s", async (_, readFirst) => {
    const launch = seed("Launch");
    seed("Other");
    const turn = await sendThenSwitch("Launch", "Other");
    db.holding.add("getTimelineChatHistory");
    db.holding.add("addTimelineChatMessage");
    await act(async () => turn.resolve(result({ response: "reply" })));
    // The reply is stored; its answer and the history read (which holds it) wait.
    fireEvent.click(tab("Launch"));
    await flush();
    const [read] = db.heldFor("getTimelineChatHistory");
    const [stored] = db.heldFor("addTimelineChatMessage");
    db.holding.clear();
    for (const h of readFirst ? [read, stored] : [stored, read]) {
      h.release();
      await flush();
    }
    expect(bubbles()).toEqual([
      ["user", "plan"],
      ["assistant", "reply"],
    ]);
    expect(db.chat.get(launch.id)).toHaveLength(2);
  });

  it.each([
    ["a deletion", () => fireEvent.click(screen.getAllByTitle("Delete milestone")[1]), [["A", "pending"]]],
    [
      "a status change",
      () => {
        clickMilestone("B");
        fireEvent.change(screen.getByRole("combobox", { name: "Status" }), { target: { value: "completed" } });
      },
      [["A", "pending"], ["B", "completed"]],
    ],
  ])("%s on the strip while the turn's reply is stored is kept: the milestones are read again", async (_, change, shown) => {
    const p = await openChat([], ["A", "B"]);
    vi.mocked(runTimelineChat).mockResolvedValue(result({ updatedMilestones: db.milestones.get(p.id) }));
    db.holding.add("addTimelineChatMessage");
    await send("plan");
    db.held[0].release();
    await flush();
    // The turn has read A and B; its reply waits to be stored.
    change();
    await flush();
    db.held[1].release();
    await flush();
    const pills = [...document.querySelectorAll("[data-milestone-id]")].map((e) => e.querySelector("span")?.textContent);
    expect(strip().map((title, i) => [title, pills[i]])).toEqual(shown);
    expect(db.calls.slice(-3)).toEqual(loadOf(p.id));
    expect(bubbles()).toEqual([
      ["user", "plan"],
      ["assistant", "Done."],
    ]);
  });

  it("after a turn the detail shows the milestone as re-read, or closes when the turn deleted it", async () => {
    const p = await openChat([], ["Keep", "Drop"]);
    const [keep, drop] = db.milestones.get(p.id)!;
    clickMilestone("Keep");
    vi.mocked(runTimelineChat).mockResolvedValueOnce(
      result({ updatedMilestones: [{ ...keep, title: "Keep (renamed)", status: "completed" }, drop] }),
    );
    await send("rename it");
    expect(within(detail()!).getByText("Keep (renamed)")).toBeTruthy();
    expect((screen.getByRole("combobox", { name: "Status" }) as HTMLSelectElement).value).toBe("completed");
    vi.mocked(runTimelineChat).mockResolvedValueOnce(result({ updatedMilestones: [drop] }));
    await send("delete it");
    expect(detail()).toBeNull();
  });
});

describe("overlapping creations", () => {
  it("a project created before the start-up read answered keeps its tab, selected", async () => {
    seed("Old");
    db.holding.add("getTimelineProjects");
    await open();
    db.holding.clear();
    await createProject("New");
    db.held[0].release();
    await flush();
    expect(tabNames()).toEqual(["New", "Old"]);
    expect(tab("New").getAttribute("aria-pressed")).toBe("true");
  });

  it("two creations answered in reverse keep both tabs; the one answered last is selected", async () => {
    seed("Existing");
    await open();
    db.holding.add("createTimelineProject");
    fireEvent.click(screen.getByRole("button", { name: "+ New" }));
    const name = screen.getByPlaceholderText("Project name");
    type(name, "First");
    fireEvent.keyDown(name, { key: "Enter" });
    type(name, "Second");
    fireEvent.keyDown(name, { key: "Enter" });
    await flush();
    const [first, second] = db.heldFor("createTimelineProject");
    second.release();
    await flush();
    first.release();
    await flush();
    expect(tabNames()).toEqual(["First", "Second", "Existing"]);
    expect(tab("First").getAttribute("aria-pressed")).toBe("true");
  });

  it("a creation during a deletion loses neither", async () => {
    seed("Old");
    await open();
    db.holding.add("deleteTimelineProject");
    fireEvent.click(screen.getByTitle("Delete project"));
    await createProject("New");
    db.held[0].release();
    await flush();
    expect(tabNames()).toEqual(["New"]);
  });
});
