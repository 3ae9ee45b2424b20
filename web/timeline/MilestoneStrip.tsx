import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import type { TimelineMilestone } from "../storage/types";
import { formatMilestoneDate, statusColor, statusPillText } from "./milestones";

// A row of 20 px circles 140 px apart after 48 px of padding: circle centres
// lie 160 px apart, the first 58 px from the box's left edge.
const CIRCLE = 20;
const PITCH = 160;
const END_PADDING = 48;
const LABEL_WIDTH = 120;
// Items drawn beyond each edge of the visible part, so a scroll finds them ready.
const OVERSCAN = 3;

/**
 * The indexes of the milestones that lie in the visible part of the strip
 * area. Only these are drawn: a project may hold hundreds, and styling every
 * label costs more than a project switch may take. The area is read again on
 * every scroll, on a resize of it, and on a resize of the strip box inside
 * it (a shorter list moves the area's scroll back); the observer reads after
 * layout, so a project switch forces none.
 */
function useVisibleRange(area: RefObject<HTMLElement | null>, count: number): [number, number] {
  const [view, setView] = useState({ left: 0, width: 0, inset: 0 });
  useLayoutEffect(() => {
    // The area is this component's own element, so it is there before this runs.
    const el = area.current!;
    const read = () => {
      const next = { left: el.scrollLeft, width: el.clientWidth, inset: parseFloat(getComputedStyle(el).paddingLeft) || 0 };
      setView((v) => (v.left === next.left && v.width === next.width && v.inset === next.inset ? v : next));
    };
    read();
    el.addEventListener("scroll", read, { passive: true });
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(read);
    resize?.observe(el);
    resize?.observe(el.firstElementChild!);
    return () => {
      el.removeEventListener("scroll", read);
      resize?.disconnect();
    };
  }, [area]);
  // Not laid out yet: take the window's width, which the area never exceeds.
  const width = view.width || window.innerWidth;
  const firstCentre = view.inset + END_PADDING + CIRCLE / 2;
  const reach = LABEL_WIDTH / 2;
  const first = Math.max(0, Math.floor((view.left - reach - firstCentre) / PITCH) - OVERSCAN);
  const last = Math.min(count - 1, Math.ceil((view.left + width + reach - firstCentre) / PITCH) + OVERSCAN);
  return [first, last];
}

interface Props {
  milestones: TimelineMilestone[];
  projectColor: string | null;
  selectedMilestoneId: string | null;
  onToggle: (milestone: TimelineMilestone) => void;
  onDelete: (milestoneId: string) => void;
}

/**
 * The strip area, scrolling both ways, with the project's milestones as
 * circles on one line, each with its title, status and date below.
 */
export default function MilestoneStrip({ milestones, projectColor, selectedMilestoneId, onToggle, onDelete }: Props) {
  const minWidth = milestones.length > 0 ? milestones.length * 180 + 100 : "100%";
  const area = useRef<HTMLDivElement>(null);
  const [first, last] = useVisibleRange(area, milestones.length);
  return (
    <div ref={area} className="flex-1 overflow-auto p-4">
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
            {milestones.slice(first, last + 1).map((m, i) => (
              <MilestoneItem
                key={m.id}
                left={END_PADDING + (first + i) * PITCH}
                milestone={m}
                selected={m.id === selectedMilestoneId}
                onToggle={onToggle}
                onDelete={onDelete}
              />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

interface ItemProps {
  /** Offset of the circle's left edge in the strip. */
  left: number;
  milestone: TimelineMilestone;
  selected: boolean;
  onToggle: (milestone: TimelineMilestone) => void;
  onDelete: (milestoneId: string) => void;
}

function MilestoneItem({ left, milestone, selected, onToggle, onDelete }: ItemProps) {
  const color = statusColor(milestone.status);
  return (
    <div
      className="group absolute top-0 flex cursor-pointer flex-col items-center"
      style={{ left, width: CIRCLE }}
      data-milestone-id={milestone.id}
      onClick={() => onToggle(milestone)}
    >
      <div
        className={`relative z-10 h-5 w-5 rounded-full border-2 transition-all duration-200 ${
          selected ? "scale-150 shadow-lg" : "group-hover:scale-125"
        }`}
        style={{ borderColor: color, backgroundColor: milestone.status === "completed" ? color : "white" }}
      />
      <div className="absolute flex flex-col items-center" style={{ top: 32, left: (CIRCLE - LABEL_WIDTH) / 2, width: LABEL_WIDTH }}>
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

