import * as RadixProgress from "@radix-ui/react-progress";

export function ProgressBar({ value, className = "" }: { value: number; className?: string }) {
  const clamped = Math.max(0, Math.min(100, value));
  return (
    <RadixProgress.Root className={`progress ${className}`.trim()} value={clamped}>
      <RadixProgress.Indicator className="progress-indicator" style={{ transform: `translateX(-${100 - clamped}%)` }} />
    </RadixProgress.Root>
  );
}
