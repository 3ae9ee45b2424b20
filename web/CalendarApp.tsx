/** The calendar's place on the page; the week grid and the timeline mount here. */
export default function CalendarApp() {
  return (
    <main className="flex h-screen flex-col bg-white text-gray-900">
      <header className="border-b border-gray-200 px-4 py-3">
        <h1 className="text-lg font-semibold">Halvorn Calendar</h1>
      </header>
      <section className="flex-1" aria-label="Week" />
    </main>
  );
}
