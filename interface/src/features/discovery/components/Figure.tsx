/** One counter of a session: the number over its label. */
export function Figure({ label, value }: { label: string; value: number }) {
  return (
    <div className="figure">
      <strong>{value}</strong>
      <span className="muted small">{label}</span>
    </div>
  );
}
