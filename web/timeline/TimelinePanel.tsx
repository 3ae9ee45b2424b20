export interface TimelinePanelProps {
  isExpanded: boolean;
  onToggle: () => void;
}

/** The timeline's place above the calendar: for now only its collapsed bar. */
export default function TimelinePanel({ onToggle }: TimelinePanelProps) {
  return (
    <div
      className="h-10 shrink-0 bg-white border-b border-gray-100 px-4 flex items-center cursor-pointer hover:bg-gray-50"
      onClick={onToggle}
    >
      <div className="flex items-center gap-2 text-sm text-gray-500">
        <span style={{ display: "inline-block", transform: "rotate(-90deg)" }}>›</span>
        <span>Projects</span>
      </div>
    </div>
  );
}
