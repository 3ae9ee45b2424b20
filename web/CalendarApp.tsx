import { useCallback, useMemo, useRef, useState } from "react";
import { CalendarHeader } from "./calendar/CalendarHeader";
import { HOURS } from "./calendar/constants";
import { gridRows, indexBlocks, type GridRows } from "./calendar/grid";
import { dragRange, highlightSpan, hourInDragRange, quarterMask } from "./calendar/pointer";
import { SessionEditor } from "./calendar/SessionEditor";
import { sessionOf } from "./calendar/session";
import { formatDate, weekDates as datesOfWeek } from "./calendar/time";
import { zoneClock } from "./calendar/timezones";
import { useCalendarState } from "./calendar/useCalendarState";
import { usePointer } from "./calendar/usePointer";
import { useSessionEditor } from "./calendar/useSessionEditor";
import { WeekGrid, type RowLight } from "./calendar/WeekGrid";
import { PanelBoundary } from "./PanelBoundary";
import TimelinePanel from "./timeline/TimelinePanel";

const NO_LIGHT: RowLight = { day: -1, col: -1, mask: 0 };

/** The calendar: the timeline above, the week grid, and the session editor while a draft is open. */
export default function CalendarApp() {
  const state = useCalendarState();
  const { slots, setSlots } = state;
  const [weekOffset, setWeekOffset] = useState(0);
  const [timelineExpanded, setTimelineExpanded] = useState(false);

  // The week on display, today's circle and the now line all read one clock:
  // that of the zone the sessions are shown in, so the week follows a change
  // of zone and that zone's midnight, not the machine's.
  const now = zoneClock(new Date(), state.timezone);
  const dates = useMemo(() => datesOfWeek(now.date, weekOffset), [weekOffset, now.date]);
  const dateTexts = useMemo(() => dates.map(formatDate), [dates]);
  const todayIndex = dateTexts.indexOf(now.date);

  // Handlers read these at the moment they run.
  const live = useRef({ slots, dateTexts });
  live.current = { slots, dateTexts };
  const dateOf = useCallback((day: number) => live.current.dateTexts[day], []);

  const editor = useSessionEditor({
    slots,
    setSlots,
    allLabels: state.allLabels,
    setAllLabels: state.setAllLabels,
    labelColors: state.labelColors,
    setLabelColors: state.setLabelColors,
    relocationOf: state.relocationOf,
    storeSlotsNow: state.storeSlotsNow,
  });
  const editorRef = useRef(editor);
  editorRef.current = editor;

  const pointer = usePointer({
    slots: () => live.current.slots,
    dateOf,
    moveSlots: state.moveSlots,
    openNew: (draft) => editorRef.current.openNew(draft),
    openSlot: (slot, draft) => editorRef.current.openSlot(slot, draft),
  });

  const previousRows = useRef<GridRows | undefined>(undefined);
  const rows = useMemo(() => {
    // Only the week shown is indexed: a change costs the same whatever the history holds.
    const week = new Set(dateTexts);
    const next = gridRows(indexBlocks(slots.filter((slot) => week.has(slot.date))), dateTexts, previousRows.current);
    previousRows.current = next;
    return next;
  }, [slots, dateTexts]);

  const span = highlightSpan(pointer.startCell, pointer.currentCell, pointer.draggedSession);
  const lights = HOURS.map((hour) => {
    if (!span) return NO_LIGHT;
    const mask = quarterMask(hour, span);
    return mask === 0 ? NO_LIGHT : { day: span.day, col: span.col, mask };
  });
  const range = dragRange(pointer.startCell, pointer.currentCell);
  const hidden = HOURS.map((hour) => (range && hourInDragRange(range, range.day, hour) ? range.day : -1));
  const grabbedKey = useMemo(
    () => (pointer.draggedSession ? sessionOf(pointer.draggedSession.session) : null),
    [pointer.draggedSession],
  );

  const previousWeek = useCallback(() => setWeekOffset((w) => w - 1), []);
  const nextWeek = useCallback(() => setWeekOffset((w) => w + 1), []);
  const thisWeek = useCallback(() => setWeekOffset(0), []);
  const toggleTimeline = useCallback(() => setTimelineExpanded((open) => !open), []);

  return (
    <div className="flex h-screen bg-white">
      <div className="flex-1 flex flex-col overflow-hidden">
        <PanelBoundary panel="The projects panel" className="shrink-0 border-b border-gray-100 px-4 py-3">
          <TimelinePanel isExpanded={timelineExpanded} onToggle={toggleTimeline} />
        </PanelBoundary>
        <PanelBoundary panel="The calendar" className="flex-1 p-6">
          <CalendarHeader
            sunday={dates[0]}
            timezone={state.timezone}
            onPrevious={previousWeek}
            onToday={thisWeek}
            onNext={nextWeek}
            onTimezone={state.setTimezone}
          />
          <WeekGrid
            dates={dates}
            todayIndex={todayIndex}
            rows={rows}
            lights={lights}
            hidden={hidden}
            grabbedKey={grabbedKey}
            labelColors={state.labelColors}
            now={{ hour: now.hour, minute: now.minute }}
            onMouseDown={pointer.onMouseDown}
            onMouseOver={pointer.onMouseOver}
            onMouseUp={pointer.onMouseUp}
          />
        </PanelBoundary>
      </div>
      {editor.draft && (
        <PanelBoundary key={editor.draft.sessionId} panel="The session editor" className="w-96 shrink-0 p-8">
          <SessionEditor
            editor={editor}
            draft={editor.draft}
            slots={slots}
            allLabels={state.allLabels}
            labelColors={state.labelColors}
          />
        </PanelBoundary>
      )}
    </div>
  );
}
