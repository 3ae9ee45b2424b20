import type { TimelineMilestone } from "../storage/types";
import { STATUS_OPTIONS, formatMilestoneDate, isUnlistedStatus } from "./milestones";

interface Props {
  milestone: TimelineMilestone;
  onStatusChange: (milestone: TimelineMilestone, status: string) => void;
  onDelete: (milestoneId: string) => void;
  onClose: () => void;
}

/** The chosen milestone's texts, its status select and its delete control. */
export default function MilestoneDetail({ milestone, onStatusChange, onDelete, onClose }: Props) {
  // A status outside the four is shown as stored, so "Pending" stays a real choice.
  const unlisted = isUnlistedStatus(milestone.status);
  return (
    <div className="border-t border-gray-100 bg-gray-50 p-3">
      <div className="flex items-start gap-4">
        <div className="min-w-0 flex-1">
          <div className="text-sm font-medium text-gray-900">{milestone.title}</div>
          <div className="mt-1 text-xs text-gray-500">{formatMilestoneDate(milestone.date)}</div>
          {milestone.description && <div className="mt-2 text-xs text-gray-600">{milestone.description}</div>}
          {milestone.agent_task && <div className="mt-1 text-xs text-blue-600">Task: {milestone.agent_task}</div>}
          {milestone.agent_todo && <div className="mt-1 text-xs text-amber-600">Todo: {milestone.agent_todo}</div>}
        </div>
        <div className="flex items-center gap-2">
          <select
            aria-label="Status"
            className="rounded border border-gray-200 bg-white px-2 py-1 text-xs focus:outline-none"
            value={milestone.status ?? "pending"}
            onChange={(e) => onStatusChange(milestone, e.target.value)}
          >
            {unlisted && (
              <option value={milestone.status} disabled>
                {milestone.status}
              </option>
            )}
            {STATUS_OPTIONS.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
          <button
            type="button"
            className="rounded px-2 py-1 text-xs text-red-500 transition-colors hover:bg-red-50 hover:text-red-700"
            onClick={() => onDelete(milestone.id)}
          >
            Delete
          </button>
          <button
            type="button"
            aria-label="Close milestone"
            className="text-gray-400 transition-colors hover:text-gray-600"
            onClick={onClose}
          >
            ×
          </button>
        </div>
      </div>
    </div>
  );
}
