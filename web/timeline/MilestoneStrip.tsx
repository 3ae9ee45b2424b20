import type { TimelineMilestone } from "../storage/types";
import { formatMilestoneDate, statusColor, statusPillText } from "./milestones";

// Circle centres lie 160 px apart: a 20 px circle and a 140 px gap.
const CIRCLE = 20;
const GAP = 140;
const END_PADDING = 48;

interface Props {
  milestones: TimelineMilestone[];
  projectColor: string | null;
  selectedMilestoneId: string | null;
  onToggle: (milestone: TimelineMilestone) => void;
  onDelete: (milestoneId: string) => void;
}

/** The project's milestones as circles on one line, each with its title, status and date below. */
export default function MilestoneStrip({ milestones, projectColor, selectedMilestoneId, onToggle, onDelete }: Props) {
  const minWidth = milestones.length > 0 ? milestones.length * 180 + 100 : "100%";
  return (
    <div className="relative" style={{ minWidth }}>
      {milestones.length === 0 ? (
        <div className="text-center text-sm text-gray-400">No milestones yet. Let's plan together!</div>
      ) : (
        <div className="relative" style={{ height: CIRCLE }}>
          <div
            className="absolute right-0 left-0 h-0.5"
            style={{ top: CIRCLE / 2 - 1, backgroundColor: projectColor || "#E5E7EB" }}
          />
          {(["left", "right"] as const).map((side) => (
            <div
              key={side}
              className="absolute h-3 w-3 rounded-full border-2 bg-white"
              style={{ [side]: 8, top: CIRCLE / 2 - 6, borderColor: projectColor || "#D1D5DB" }}
            />
          ))}
          <div className="relative flex items-start" style={{ paddingLeft: END_PADDING, paddingRight: END_PADDING, gap: GAP }}>
            {milestones.map((m) => (
              <MilestoneItem
                key={m.id}
                milestone={m}
                selected={m.id === selectedMilestoneId}
                onToggle={onToggle}
                onDelete={onDelete}
              />
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

interface ItemProps {
  milestone: TimelineMilestone;
  selected: boolean;
  onToggle: (milestone: TimelineMilestone) => void;
  onDelete: (milestoneId: string) => void;
}

function MilestoneItem({ milestone, selected, onToggle, onDelete }: ItemProps) {
  const color = statusColor(milestone.status);
  return (
    <div
      className="group relative flex cursor-pointer flex-col items-center"
      style={{ width: CIRCLE }}
      data-milestone-id={milestone.id}
      onClick={() => onToggle(milestone)}
    >
      <div
        className={`relative z-10 h-5 w-5 rounded-full border-2 transition-all duration-200 ${
          selected ? "scale-150 shadow-lg" : "group-hover:scale-125"
        }`}
        style={{ borderColor: color, backgroundColor: milestone.status === "completed" ? color : "white" }}
      />
      <div className="absolute flex flex-col items-center" style={{ top: 32, left: (CIRCLE - 120) / 2, width: 120 }}>
        <div className="text-center text-xs font-medium text-gray-700" style={{ lineHeight: 1.3 }}>
          {milestone.title}
        </div>
        <span
          className="mt-1 whitespace-nowrap rounded-full px-2 py-0.5 text-[10px] font-medium"
          style={{ color, backgroundColor: `${color}15` }}
        >
          {statusPillText(milestone.status)}
        </span>
        <div className="mt-1 text-[10px] text-gray-400">{formatMilestoneDate(milestone.date)}</div>
        <button
          type="button"
          title="Delete milestone"
          className="mt-1 flex h-4 w-4 items-center justify-center rounded-full text-xs text-gray-300 opacity-0 transition-opacity group-hover:opacity-100 hover:bg-red-50 hover:text-red-500"
          onClick={(e) => {
            e.stopPropagation();
            onDelete(milestone.id);
          }}
        >
          ×
        </button>
      </div>
    </div>
  );
}

