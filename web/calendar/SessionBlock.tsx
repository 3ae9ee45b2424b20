import { memo } from "react";
import { blockRadius, type HourBlock } from "./grid";

export interface SessionBlockProps {
  block: HourBlock;
  color: string;
  dimmed: boolean;
}

/** One session's part of one hour: a coloured block, titled in its first hour. */
export const SessionBlock = memo(function SessionBlock({ block, color, dimmed }: SessionBlockProps) {
  const place = {
    position: "absolute" as const,
    left: `${block.column * 50}%`,
    width: "50%",
    top: `${block.top}%`,
    height: `${block.height}%`,
    opacity: dimmed ? 0.3 : 1,
  };
  return (
    <>
      <div
        data-session={block.slot.title}
        style={{ ...place, background: `${color}CC`, borderRadius: blockRadius(block), zIndex: 1 }}
      />
      {block.first && (
        <div className="flex items-center justify-center p-2" style={{ ...place, zIndex: 2 }}>
          <span className="min-w-0 truncate text-xs font-semibold text-white">
            {block.slot.title}
          </span>
        </div>
      )}
    </>
  );
});
