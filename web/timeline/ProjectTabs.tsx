import type { TimelineProject } from "../storage/types";

interface Props {
  projects: TimelineProject[];
  selectedProjectId: string | null;
  showNewProjectForm: boolean;
  newProjectName: string;
  onToggle: () => void;
  onSelect: (project: TimelineProject) => void;
  onColorChange: (projectId: string, color: string) => void;
  onDelete: (projectId: string) => void;
  onOpenNewProjectForm: () => void;
  onNewProjectNameChange: (name: string) => void;
  onCreate: () => void;
  onCloseNewProjectForm: () => void;
}

/** The expanded panel's header: the fold chevron, one tab per project and the new-project form. */
export default function ProjectTabs(props: Props) {
  const { projects, selectedProjectId } = props;
  return (
    <div className="flex h-12 items-center gap-2 border-b border-gray-100 px-4">
      <button
        type="button"
        aria-label="Collapse projects"
        className="mr-2 cursor-pointer text-gray-400 transition-colors hover:text-gray-600"
        style={{ transform: "rotate(90deg)" }}
        onClick={props.onToggle}
      >
        ›
      </button>
      <div className="flex flex-1 items-center gap-2 overflow-x-auto">
        {projects.map((project) => {
          const selected = project.id === selectedProjectId;
          return (
            <div key={project.id} className="group flex items-center gap-1">
              <button
                type="button"
                className={`whitespace-nowrap rounded-md px-3 py-1.5 text-sm transition-colors ${
                  selected ? "text-white" : "text-gray-600 hover:bg-gray-100"
                }`}
                style={selected ? { backgroundColor: project.color } : undefined}
                aria-pressed={selected}
                onClick={() => props.onSelect(project)}
              >
                {project.name}
              </button>
              <input
                type="color"
                title="Change color"
                className="h-6 w-6 cursor-pointer rounded"
                value={project.color}
                // React's change event on a colour input is the input event: it fires while the picker moves.
                onChange={(e) => props.onColorChange(project.id, e.target.value)}
              />
              <button
                type="button"
                title="Delete project"
                className="flex h-5 w-5 items-center justify-center rounded-full text-sm text-gray-400 opacity-0 transition-opacity group-hover:opacity-100 hover:bg-red-50 hover:text-red-500"
                onClick={() => props.onDelete(project.id)}
              >
                ×
              </button>
            </div>
          );
        })}
        {props.showNewProjectForm ? (
          <div className="flex items-center gap-1">
            <input
              type="text"
              autoFocus
              placeholder="Project name"
              className="rounded border border-gray-200 px-2 py-1 text-sm focus:border-gray-400 focus:outline-none"
              value={props.newProjectName}
              onChange={(e) => props.onNewProjectNameChange(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") props.onCreate();
              }}
            />
            <button
              type="button"
              className="rounded bg-gray-900 px-2 py-1 text-sm text-white transition-colors hover:bg-gray-800"
              onClick={props.onCreate}
            >
              Add
            </button>
            <button
              type="button"
              aria-label="Close new project"
              className="px-2 py-1 text-sm text-gray-500 transition-colors hover:text-gray-700"
              onClick={props.onCloseNewProjectForm}
            >
              ×
            </button>
          </div>
        ) : (
          <button
            type="button"
            className="whitespace-nowrap rounded-md px-2 py-1.5 text-sm text-gray-400 transition-colors hover:bg-gray-100 hover:text-gray-600"
            onClick={props.onOpenNewProjectForm}
          >
            + New
          </button>
        )}
      </div>
    </div>
  );
}
