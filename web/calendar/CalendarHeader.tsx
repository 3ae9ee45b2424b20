import { memo } from "react";
import { TIMEZONES } from "./constants";

export interface CalendarHeaderProps {
  sunday: Date;
  timezone: string;
  onPrevious: () => void;
  onToday: () => void;
  onNext: () => void;
  onTimezone: (value: string) => void;
}

/** The month of the week's Sunday, as "March 2025". */
export function weekTitle(sunday: Date): string {
  return `${sunday.toLocaleDateString("en-US", { month: "long" })} ${sunday.getFullYear()}`;
}

const stepButton = "text-2xl text-gray-600 hover:text-gray-900";

export const CalendarHeader = memo(function CalendarHeader(props: CalendarHeaderProps) {
  return (
    <div className="shrink-0 bg-white py-4 px-6 border-b border-gray-100 flex items-center justify-between">
      <h1 className="text-3xl font-bold text-gray-900">{weekTitle(props.sunday)}</h1>
      <div className="flex items-center gap-3">
        <button type="button" className={stepButton} onClick={props.onPrevious}>
          ‹
        </button>
        <button
          type="button"
          className="text-sm px-3 py-1 border border-gray-300 rounded-lg hover:bg-gray-50"
          onClick={props.onToday}
        >
          Today
        </button>
        <button type="button" className={stepButton} onClick={props.onNext}>
          ›
        </button>
        <select
          title="Select timezone"
          className="ml-4 text-sm px-3 py-1 border border-gray-300 rounded-lg hover:bg-gray-50 focus:outline-none focus:ring-2 focus:ring-blue-500"
          value={props.timezone}
          onChange={(e) => props.onTimezone(e.target.value)}
        >
          {TIMEZONES.map((zone) => (
            <option key={zone.value} value={zone.value}>
              {`🌍 ${zone.label}`}
            </option>
          ))}
        </select>
      </div>
    </div>
  );
});
