import { cn } from "../../lib/cn";

// A bar that assistive technology reads as one: its value in percent, what it measures,
// and what the value stands for when there is more to say than the percent.
export function ProgressBar({
  percent,
  label,
  valueText,
  className,
}: {
  percent: number;
  label: string;
  valueText?: string;
  className?: string;
}) {
  const value = Math.max(0, Math.min(100, Math.round(percent)));
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={value}
      aria-label={label}
      aria-valuetext={valueText || undefined}
      className={cn("h-1.5 overflow-hidden rounded-full bg-rule", className)}
    >
      <div className="h-full rounded-full bg-brand transition-[width] duration-500 ease-out" style={{ width: `${value}%` }} />
    </div>
  );
}
