import { useState } from "react";
import TimelinePanel from "./timeline/TimelinePanel";

/** The calendar's place on the page; the week grid and the timeline mount here. */
export default function CalendarApp() {
  const [timelineExpanded, setTimelineExpanded] = useState(false);
  return (
    <main className="flex h-screen flex-col bg-white text-gray-900">
      <TimelinePanel isExpanded={timelineExpanded} onToggle={() => setTimelineExpanded((e) => !e)} />
      <header className="border-b border-gray-200 px-4 py-3">
        <h1 className="text-lg font-semibold">Halvorn Calendar</h1>
      </header>
      <section className="flex-1" aria-label="Week" />
    </main>
  );
}
