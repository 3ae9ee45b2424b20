// The week on display: the header row with the dates, then 24 hour rows of
// seven day cells, each two columns of four quarters. Rows and cells are
// memoised on plain values, so a pointer move renders again only the rows
// whose highlight or hidden blocks change.
import { memo, type MouseEvent } from "react";
import { HOURS, WEEKDAY_NAMES } from "./constants";
import type { GridRows, HourBlock } from "./grid";
import { sessionColor } from "./labels";
import { NowLine } from "./NowLine";
import { SessionBlock } from "./SessionBlock";
import type { LabelColor } from "./types";

const BORDER = "#F3F4F6";

export interface RowLight {
  /** Day whose quarters are lit in this hour, or -1. */
  day: number;
  col: number;
  /** Bits 0-3: the lit quarters. */
  mask: number;
}

export interface WeekGridProps {
  dates: Date[];
  todayIndex: number;
  /** Blocks per hour row, seven entries each (one per day). */
  rows: GridRows;
  lights: readonly RowLight[];
  /** Per hour: the day whose blocks hide during a selection or drag, or -1. */
  hidden: readonly number[];
  grabbedKey: string | null;
  labelColors: readonly LabelColor[];
  now: { hour: number; minute: number };
  onMouseDown: (e: MouseEvent) => void;
  onMouseOver: (e: MouseEvent) => void;
  onMouseUp: (e: MouseEvent) => void;
}

export function WeekGrid(props: WeekGridProps) {
  return (
    <div
      className="flex-1 overflow-auto"
      onMouseDown={props.onMouseDown}
      onMouseOver={props.onMouseOver}
      onMouseUp={props.onMouseUp}
    >
      <div style={{ minWidth: 128 + 7 * 120 }}>
      <WeekHeaderRow dates={props.dates} todayIndex={props.todayIndex} />
      {HOURS.map((hour) => (
        <HourRow
          key={hour}
          hour={hour}
          blocks={props.rows[hour]}
          lightDay={props.lights[hour].day}
          lightCol={props.lights[hour].col}
          lightMask={props.lights[hour].mask}
          hiddenDay={props.hidden[hour]}
          grabbedKey={props.grabbedKey}
          labelColors={props.labelColors}
          nowDay={props.now.hour === hour ? props.todayIndex : -1}
          nowMinute={props.now.hour === hour ? props.now.minute : -1}
        />
      ))}
      </div>
    </div>
  );
}

const WeekHeaderRow = memo(function WeekHeaderRow({ dates, todayIndex }: { dates: Date[]; todayIndex: number }) {
  return (
    <div className="flex bg-white" style={{ borderBottom: `1px solid ${BORDER}` }}>
      <div className="w-32 shrink-0" />
      {dates.map((date, day) => (
        <div
          key={day}
          className="flex-1 min-w-[120px] p-2 flex items-center justify-center gap-2"
          style={{ borderRight: `1px solid ${BORDER}` }}
        >
          <span className="text-xs font-medium text-gray-500">{WEEKDAY_NAMES[day]}</span>
          {day === todayIndex ? (
            <span className="w-7 h-7 rounded-full bg-red-500 text-white text-sm font-semibold flex items-center justify-center">
              {date.getDate()}
            </span>
          ) : (
            <span className="text-xs font-medium text-gray-500">{date.getDate()}</span>
          )}
        </div>
      ))}
    </div>
  );
});

/** 12 for midnight and noon, else the hour on a 12-hour clock. */
export const clockHour = (hour: number) => (hour === 0 ? 12 : hour > 12 ? hour - 12 : hour);

interface HourRowProps {
  hour: number;
  blocks: ReadonlyArray<readonly HourBlock[] | undefined>;
  lightDay: number;
  lightCol: number;
  lightMask: number;
  hiddenDay: number;
  grabbedKey: string | null;
  labelColors: readonly LabelColor[];
  nowDay: number;
  nowMinute: number;
}

const HourRow = memo(function HourRow(props: HourRowProps) {
  const { hour } = props;
  return (
    <div className="flex h-[60px]">
      <div className="w-32 shrink-0 bg-white flex items-center justify-center">
        <span className="w-4 text-right text-sm font-medium text-gray-700">{clockHour(hour)}</span>
        <span className="ml-1 text-xs text-gray-400">{hour < 12 ? "AM" : "PM"}</span>
      </div>
      {[0, 1, 2, 3, 4, 5, 6].map((day) => (
        <DayCell
          key={day}
          day={day}
          hour={hour}
          blocks={props.hiddenDay === day ? undefined : props.blocks[day]}
          lightCol={props.lightDay === day ? props.lightCol : -1}
          lightMask={props.lightDay === day ? props.lightMask : 0}
          grabbedKey={props.grabbedKey}
          labelColors={props.labelColors}
          nowMinute={props.nowDay === day ? props.nowMinute : -1}
        />
      ))}
    </div>
  );
});

interface DayCellProps {
  day: number;
  hour: number;
  blocks: readonly HourBlock[] | undefined;
  lightCol: number;
  lightMask: number;
  grabbedKey: string | null;
  labelColors: readonly LabelColor[];
  nowMinute: number;
}

const QUARTERS = [0, 1, 2, 3];

const DayCell = memo(
  function DayCell(props: DayCellProps) {
    const { day, hour } = props;
    return (
      <div className="flex-1 min-w-[120px] h-[60px] p-px relative bg-gray-100 border-r border-b-2 border-gray-100">
        <div className="grid grid-cols-2 grid-rows-4 grid-flow-col gap-px h-full">
          {[0, 1].map((col) =>
            QUARTERS.map((quarter) => (
              <div
                key={col * 4 + quarter}
                data-day={day}
                data-hour={hour}
                data-col={col}
                data-quarter={quarter}
                className={
                  props.lightCol === col && props.lightMask & (1 << quarter)
                    ? "bg-[#DBEAFE] transition-colors duration-100 cursor-pointer select-none"
                    : "bg-white transition-colors duration-100 cursor-pointer select-none"
                }
              />
            )),
          )}
        </div>
        {(props.blocks || props.nowMinute >= 0) && (
          <div className="pointer-events-none absolute inset-px">
            {props.blocks?.map((block) => (
              <SessionBlock
                key={block.key}
                block={block}
                color={sessionColor(props.labelColors, block.slot)}
                dimmed={props.grabbedKey !== null && block.key === props.grabbedKey}
              />
            ))}
            {props.nowMinute >= 0 && <NowLine minute={props.nowMinute} />}
          </div>
        )}
      </div>
    );
  },
  // A grab changes the dimming only of the cells that draw the grabbed session.
  (a, b) =>
    a.blocks === b.blocks &&
    a.lightCol === b.lightCol &&
    a.lightMask === b.lightMask &&
    a.labelColors === b.labelColors &&
    a.nowMinute === b.nowMinute &&
    a.day === b.day &&
    a.hour === b.hour &&
    (a.grabbedKey === b.grabbedKey || !a.blocks || !a.blocks.some((x) => x.key === a.grabbedKey || x.key === b.grabbedKey)),
);
