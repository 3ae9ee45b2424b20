/** The present moment in today's present hour: a red line with a dot at its left end. */
export function NowLine({ minute }: { minute: number }) {
  return (
    <div
      className="pointer-events-none"
      style={{ position: "absolute", left: 0, right: 0, top: minute, height: 2, background: "#EF4444", zIndex: 100 }}
    >
      <div
        style={{ position: "absolute", left: -4, top: -4, width: 8, height: 8, borderRadius: "50%", background: "#EF4444" }}
      />
    </div>
  );
}
