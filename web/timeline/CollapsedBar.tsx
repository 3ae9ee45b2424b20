interface Props {
  projectCount: number;
  onToggle: () => void;
}

/** The panel folded away: one bar that opens it, with the number of projects. */
export default function CollapsedBar({ projectCount, onToggle }: Props) {
  return (
    <div
      role="button"
      aria-expanded={false}
      className="flex h-10 shrink-0 cursor-pointer items-center border-b border-gray-100 bg-white px-4 transition-colors hover:bg-gray-50"
      onClick={onToggle}
    >
      <div className="flex items-center gap-2 text-sm text-gray-500">
        <span style={{ transform: "rotate(-90deg)" }}>›</span>
        <span>Projects</span>
        {projectCount > 0 && <span className="text-xs text-gray-400">({projectCount})</span>}
      </div>
    </div>
  );
}
