// The timeline panel's state and handlers. Views only read the state and call
// the handlers; every lasting change goes through the storage service or the
// key form (useApiKeyForm).
//
// Storage replies can come back in any order and handlers overlap, so:
// - list changes are applied to the lists as they are when the reply lands;
// - a load counts only while it is the newest and its project is still the
//   selected one;
// - a read whose list the panel changed while it waited (a load, the
//   start-up read of projects, a chat turn's milestones) is read again
//   instead of shown;
// - a chat turn touches the panel's lists only while its project is selected;
// - colour and status writes of one record are queued, the newest value last;
// - replacing the milestone list refreshes the detail, or closes it when its
//   milestone is gone;
// - selecting a project, even the one shown, empties its lists until they
//   are read again;
// - a turn waits for the key's lookup when it has not answered yet;
// - a failed turn whose tools stored something says what, and shows it.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  describeStoredChanges,
  failedTurnText,
  runTimelineChat,
  TimelineChatError,
  type TimelineChatResult,
} from "../assistant";
import { StorageService } from "../storage/StorageService";
import type { TimelineChatMessage, TimelineMilestone, TimelineProject } from "../storage/types";
import { keepIfSame } from "./lists";
import { LastValueWriter, LatestRequest, LocalChanges } from "./requestOrder";
import { useApiKeyForm, type ApiKeyFormActions, type ApiKeyFormState } from "./useApiKeyForm";

const HISTORY_LIMIT = 50;

/** Handlers end at a failed storage call; the failure goes to the console only. */
function reportFailure(action: string) {
  return (error: unknown) => console.error(`Failed to ${action}:`, error);
}

export interface TimelinePanelState extends ApiKeyFormState {
  projects: TimelineProject[];
  selectedProject: TimelineProject | null;
  milestones: TimelineMilestone[];
  chatMessages: TimelineChatMessage[];
  summaries: string[];
  chatInput: string;
  sending: boolean;
  /** The project whose turn is running, while `sending`. */
  sendingProjectId: string | null;
  showNewProjectForm: boolean;
  newProjectName: string;
  selectedMilestone: TimelineMilestone | null;
}

export interface TimelinePanelActions extends ApiKeyFormActions {
  setChatInput(text: string): void;
  setNewProjectName(text: string): void;
  openNewProjectForm(): void;
  closeNewProjectForm(): void;
  closeMilestoneDetail(): void;
  createProject(): void;
  selectProject(project: TimelineProject): void;
  changeProjectColor(projectId: string, color: string): void;
  deleteProject(projectId: string): void;
  toggleMilestoneSelection(milestone: TimelineMilestone): void;
  changeMilestoneStatus(milestone: TimelineMilestone, status: string): void;
  deleteMilestone(milestoneId: string): void;
  sendMessage(): void;
}

export function useTimelinePanel(isExpanded: boolean): {
  state: TimelinePanelState;
  actions: TimelinePanelActions;
  messagesEndRef: React.RefObject<HTMLDivElement | null>;
} {
  const storage = StorageService.getInstance();
  const apiKey = useApiKeyForm(isExpanded);

  const [projects, setProjects] = useState<TimelineProject[]>([]);
  const [selectedProject, setSelectedProject] = useState<TimelineProject | null>(null);
  // Bumped by every selection, so choosing the selected tab again reloads too.
  const [selectionCount, setSelectionCount] = useState(0);
  const [milestones, setMilestones] = useState<TimelineMilestone[]>([]);
  const [chatMessages, setChatMessages] = useState<TimelineChatMessage[]>([]);
  const [summaries, setSummaries] = useState<string[]>([]);
  const [chatInput, setChatInput] = useState("");
  const [sendingProjectId, setSendingProjectId] = useState<string | null>(null);
  const [showNewProjectForm, setShowNewProjectForm] = useState(false);
  const [newProjectName, setNewProjectName] = useState("");
  const [selectedMilestone, setSelectedMilestone] = useState<TimelineMilestone | null>(null);
  const messagesEndRef = useRef<HTMLDivElement | null>(null);

  // What the asynchronous handlers must see as it is now, not as it was
  // when they started.
  const selectedId = useRef<string | null>(null);
  const turnRunning = useRef(false);
  // Changes of the project tabs, and of the selected project's lists, made by handlers.
  const projectChanges = useRef(new LocalChanges()).current;
  const listChanges = useRef(new LocalChanges()).current;
  const loads = useRef(new LatestRequest()).current;
  const colorWrites = useRef(
    new LastValueWriter<string, string>((id, color) => storage.updateTimelineProject(id, { color })),
  ).current;
  const statusWrites = useRef(
    new LastValueWriter<string, string>((id, status) => storage.updateTimelineMilestone(id, { status })),
  ).current;

  const showMilestones = useCallback((list: TimelineMilestone[]) => {
    setMilestones(keepIfSame(list));
    setSelectedMilestone((shown) => (shown ? (list.find((m) => m.id === shown.id) ?? null) : null));
  }, []);

  const appendMessage = useCallback((projectId: string, message: TimelineChatMessage) => {
    if (selectedId.current !== projectId) return;
    listChanges.note();
    // A load that read after this message was stored may have shown it already.
    setChatMessages((list) => (list.some((m) => m.id === message.id) ? list : [...list, message]));
  }, [listChanges]);

  const loadProjects = useCallback(
    async function load(): Promise<void> {
      if (!storage.isInitialized()) return;
      const changesBefore = projectChanges.mark();
      const list = await storage.getTimelineProjects();
      if (projectChanges.since(changesBefore)) return load();
      setProjects(list);
    },
    [storage, projectChanges],
  );

  const loadProjectData = useCallback(
    async function load(projectId: string): Promise<void> {
      if (!storage.isInitialized()) return;
      const request = loads.start();
      const changesBefore = listChanges.mark();
      const [milestoneRows, messages, summaryRows] = await Promise.all([
        storage.getTimelineMilestones(projectId),
        storage.getTimelineChatHistory(projectId, HISTORY_LIMIT),
        storage.getTimelineChatSummaries(projectId),
      ]);
      if (!loads.isNewest(request) || selectedId.current !== projectId) return;
      if (listChanges.since(changesBefore)) return load(projectId);
      showMilestones(milestoneRows);
      setChatMessages(keepIfSame(messages));
      setSummaries(keepIfSame(summaryRows.map((s) => s.summary)));
    },
    [storage, loads, listChanges, showMilestones],
  );

  const clearLists = useCallback(() => {
    setMilestones([]);
    setChatMessages([]);
    setSummaries([]);
  }, []);

  const select = useCallback(
    (project: TimelineProject) => {
      selectedId.current = project.id;
      setSelectedProject(project);
      setSelectionCount((n) => n + 1);
      setSelectedMilestone(null);
      clearLists();
    },
    [clearLists],
  );

  useEffect(() => {
    loadProjects().catch(reportFailure("load projects"));
  }, [loadProjects]);

  useEffect(() => {
    if (selectedProject) loadProjectData(selectedProject.id).catch(reportFailure("load the project's timeline"));
    // A colour change replaces the record and so reloads as well.
  }, [selectedProject, selectionCount, loadProjectData]);

  useEffect(() => {
    // An empty list has nowhere to scroll, and the call would force a layout
    // in the middle of a project switch.
    if (chatMessages.length > 0) messagesEndRef.current?.scrollIntoView?.({ behavior: "smooth" });
  }, [chatMessages]);

  const createProject = async () => {
    const name = newProjectName.trim();
    if (!name || !storage.isInitialized()) return;
    const project = await storage.createTimelineProject(name);
    projectChanges.note();
    setProjects((list) => [project, ...list]);
    select(project);
    setNewProjectName("");
    setShowNewProjectForm(false);
  };

  const changeProjectColor = async (projectId: string, color: string) => {
    if (!storage.isInitialized()) return;
    if (!(await colorWrites.submit(projectId, color))) return;
    projectChanges.note();
    setSelectedProject((p) => (p?.id === projectId ? { ...p, color } : p));
    setProjects((list) => list.map((p) => (p.id === projectId ? { ...p, color } : p)));
  };

  const deleteProject = async (projectId: string) => {
    if (!storage.isInitialized()) return;
    await storage.deleteTimelineProject(projectId);
    projectChanges.note();
    setProjects((list) => list.filter((p) => p.id !== projectId));
    if (selectedId.current === projectId) {
      selectedId.current = null;
      setSelectedProject(null);
      clearLists();
    }
  };

  const changeMilestoneStatus = async (milestone: TimelineMilestone, status: string) => {
    if (!storage.isInitialized()) return;
    if (!(await statusWrites.submit(milestone.id, status))) return;
    listChanges.note();
    setMilestones((list) => list.map((m) => (m.id === milestone.id ? { ...m, status } : m)));
    setSelectedMilestone((shown) => (shown?.id === milestone.id ? { ...shown, status } : shown));
  };

  const deleteMilestone = async (milestoneId: string) => {
    if (!storage.isInitialized()) return;
    await storage.deleteTimelineMilestone(milestoneId);
    listChanges.note();
    setMilestones((list) => list.filter((m) => m.id !== milestoneId));
    setSelectedMilestone(null);
  };

  const sendMessage = async () => {
    const text = chatInput.trim();
    const project = selectedProject;
    if (!text || !project || turnRunning.current || !apiKey.mayHaveKey()) return;
    turnRunning.current = true;
    setSendingProjectId(project.id);
    setChatInput("");
    // Nothing was sent: give the user their text back.
    const giveTextBack = () => setChatInput((typed) => (typed === "" ? text : typed));
    const history = chatMessages.map(({ role, content }) => ({ role, content }));
    const milestonesAtStart = milestones;
    const summariesAtStart = summaries;
    try {
      if (!(await apiKey.keyForTurn())) return giveTextBack();
      let question: TimelineChatMessage;
      try {
        question = await storage.addTimelineChatMessage(project.id, "user", text);
      } catch (error) {
        giveTextBack();
        throw error;
      }
      appendMessage(project.id, question);
      const changesBeforeTurn = listChanges.mark();
      let result: TimelineChatResult | null = null;
      try {
        result = await runTimelineChat(project.id, project.name, text, history, milestonesAtStart, summariesAtStart);
        const reply =
          result.toolCalls.length > 0
            ? await storage.addTimelineChatMessage(project.id, "assistant", result.response, {
                toolCalls: result.toolCalls,
                toolResults: result.toolResults,
              })
            : await storage.addTimelineChatMessage(project.id, "assistant", result.response);
        const changedMeanwhile = listChanges.since(changesBeforeTurn);
        appendMessage(project.id, reply);
        if (selectedId.current === project.id) {
          // A change on the strip may be newer than the turn's last read.
          if (changedMeanwhile) {
            loadProjectData(project.id).catch(reportFailure("load the project's timeline"));
          } else {
            listChanges.note();
            showMilestones(result.updatedMilestones);
          }
        }
      } catch (error) {
        console.error("Chat error:", error);
        // What the tools stored stays in the database whatever failed after them.
        // A turn that failed inside carries its calls; one whose reply could not be stored has its result.
        const ran =
          error instanceof TimelineChatError
            ? error
            : result && { ...result, changes: describeStoredChanges(result.toolCalls, result.toolResults, milestonesAtStart) };
        if (!ran || ran.changes === "") {
          const apology = failedTurnText(error, "");
          appendMessage(project.id, await storage.addTimelineChatMessage(project.id, "assistant", apology));
          return;
        }
        if (selectedId.current === project.id) {
          loadProjectData(project.id).catch(reportFailure("load the project's timeline"));
        }
        // Said in the stored reply, so the history of the next turn tells the model too.
        const apology = await storage.addTimelineChatMessage(project.id, "assistant", failedTurnText(error, ran.changes), {
          toolCalls: ran.toolCalls,
          toolResults: ran.toolResults,
        });
        appendMessage(project.id, apology);
      }
    } finally {
      turnRunning.current = false;
      setSendingProjectId(null);
    }
  };

  const state: TimelinePanelState = {
    projects,
    selectedProject,
    milestones,
    chatMessages,
    summaries,
    chatInput,
    sending: sendingProjectId !== null,
    sendingProjectId,
    showNewProjectForm,
    newProjectName,
    selectedMilestone,
    ...apiKey.state,
  };

  const actions: TimelinePanelActions = {
    ...apiKey.actions,
    setChatInput,
    setNewProjectName,
    openNewProjectForm: () => setShowNewProjectForm(true),
    closeNewProjectForm: () => {
      setShowNewProjectForm(false);
      setNewProjectName("");
    },
    closeMilestoneDetail: () => setSelectedMilestone(null),
    createProject: () => void createProject().catch(reportFailure("create project")),
    selectProject: select,
    changeProjectColor: (id, color) => void changeProjectColor(id, color).catch(reportFailure("change project color")),
    deleteProject: (id) => void deleteProject(id).catch(reportFailure("delete project")),
    toggleMilestoneSelection: (milestone) =>
      setSelectedMilestone((shown) => (shown?.id === milestone.id ? null : milestone)),
    changeMilestoneStatus: (milestone, status) =>
      void changeMilestoneStatus(milestone, status).catch(reportFailure("change milestone status")),
    deleteMilestone: (id) => void deleteMilestone(id).catch(reportFailure("delete milestone")),
    sendMessage: () => void sendMessage().catch(reportFailure("store chat message")),
  };

  return { state, actions, messagesEndRef };
}
