import { hasGroqApiKey } from "../assistant";
import ChatColumn from "./ChatColumn";
import CollapsedBar from "./CollapsedBar";
import MilestoneDetail from "./MilestoneDetail";
import MilestoneStrip from "./MilestoneStrip";
import ProjectTabs from "./ProjectTabs";
import { useTimelinePanel } from "./useTimelinePanel";

interface Props {
  isExpanded: boolean;
  onToggle: () => void;
}

/**
 * The projects panel above the calendar. It stays mounted while collapsed,
 * so its lists, forms and a running chat turn outlive folding it away.
 */
export default function TimelinePanel({ isExpanded, onToggle }: Props) {
  const { state, actions, messagesEndRef } = useTimelinePanel(isExpanded);
  if (!isExpanded) return <CollapsedBar projectCount={state.projects.length} onToggle={onToggle} />;

  const project = state.selectedProject;
  const turnProject = state.sendingProjectId;
  const busyElsewhere =
    turnProject !== null && turnProject !== project?.id
      ? (state.projects.find((p) => p.id === turnProject)?.name ?? null)
      : null;
  return (
    <div className="shrink-0 border-b border-gray-200 bg-white">
      <ProjectTabs
        projects={state.projects}
        selectedProjectId={project?.id ?? null}
        showNewProjectForm={state.showNewProjectForm}
        newProjectName={state.newProjectName}
        onToggle={onToggle}
        onSelect={actions.selectProject}
        onColorChange={actions.changeProjectColor}
        onDelete={actions.deleteProject}
        onOpenNewProjectForm={actions.openNewProjectForm}
        onNewProjectNameChange={actions.setNewProjectName}
        onCreate={actions.createProject}
        onCloseNewProjectForm={actions.closeNewProjectForm}
      />
      {project === null ? (
        <div className="flex h-24 items-center justify-center text-sm text-gray-400">
          Select or create a project to start planning together
        </div>
      ) : (
        <div className="flex" style={{ height: 280, minHeight: 200, maxHeight: 400 }}>
          <div className="flex min-w-0 flex-1 flex-col border-r border-gray-100">
            <MilestoneStrip
              milestones={state.milestones}
              projectColor={project.color}
              selectedMilestoneId={state.selectedMilestone?.id ?? null}
              onToggle={actions.toggleMilestoneSelection}
              onDelete={actions.deleteMilestone}
            />
            {state.selectedMilestone && (
              <MilestoneDetail
                milestone={state.selectedMilestone}
                onStatusChange={actions.changeMilestoneStatus}
                onDelete={actions.deleteMilestone}
                onClose={actions.closeMilestoneDetail}
              />
            )}
          </div>
          <ChatColumn
            chatMessages={state.chatMessages}
            chatInput={state.chatInput}
            sending={state.sending}
            waitingForReply={turnProject === project.id}
            waitingElsewhere={turnProject !== null && turnProject !== project.id}
            waitingProjectName={busyElsewhere}
            showApiKeyForm={state.showApiKeyForm}
            apiKeyInput={state.apiKeyInput}
            apiKeySaveError={state.apiKeySaveError}
            apiKeyKeptForThisRun={state.apiKeyKeptForThisRun}
            apiKeyLookupFailure={state.apiKeyLookupFailure}
            apiKeyReadFailure={state.apiKeyReadFailure}
            canChangeApiKey={hasGroqApiKey()}
            messagesEndRef={messagesEndRef}
            onChatInputChange={actions.setChatInput}
            onSend={actions.sendMessage}
            onApiKeyInputChange={actions.setApiKeyInput}
            onSaveApiKey={actions.saveApiKey}
            onCloseApiKeyForm={actions.closeKeyForm}
            onChangeApiKey={actions.showKeyForm}
          />
        </div>
      )}
    </div>
  );
}
