import "./welcome.css";

/** A short railway track between two journey cards, drawing itself in. */
export function TrackConnector({ orientation = "horizontal" }: { orientation?: "horizontal" | "vertical" }) {
  if (orientation === "vertical") {
    return (
      <svg className="track track-vertical" viewBox="0 0 24 40" width="24" height="40" aria-hidden="true">
        {[8, 16].map((x) => (
          <line key={x} className="track-rail" x1={x} y1="0" x2={x} y2="40" pathLength={1} style={{ animationDuration: "0.5s" }} />
        ))}
        {[10, 20, 30].map((y, n) => (
          <rect key={y} className="track-sleeper" x="4" y={y - 1} width="16" height="2" style={{ animationDelay: `${0.3 + 0.08 * n}s` }} />
        ))}
      </svg>
    );
  }
  return (
    <svg className="track track-horizontal" viewBox="0 0 64 24" width="64" height="24" aria-hidden="true">
      {[8, 16].map((y) => (
        <line key={y} className="track-rail" x1="0" y1={y} x2="64" y2={y} pathLength={1} style={{ animationDuration: "0.6s" }} />
      ))}
      {[8, 24, 40, 56].map((x, n) => (
        <rect key={x} className="track-sleeper" x={x - 1} y="4" width="2" height="16" style={{ animationDelay: `${0.4 + 0.08 * n}s` }} />
      ))}
    </svg>
  );
}
