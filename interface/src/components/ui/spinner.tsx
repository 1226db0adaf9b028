export function Spinner({ label, className = "" }: { label?: string; className?: string }) {
  return <span className={`spinner ${className}`.trim()} role="status" aria-label={label ?? "Loading"} />;
}
