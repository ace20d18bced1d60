import { Check } from "../components/ui/icons";
import { focusRing } from "../components/ui/button";
import type { ServiceJob } from "../lib/api";
import { cn } from "../lib/cn";
import { placeLine } from "./choice";

const reasons: Record<string, string> = { number: "Same job number", name: "Same name" };

export function JobRow({ job, selected, onPress }: { job: ServiceJob; selected: boolean; onPress: () => void }) {
  const reason = job.why ? reasons[job.why] : undefined;
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onPress}
      className={cn(
        "flex w-full items-center gap-3 rounded-xl border px-3 py-2.5 text-left transition-[border-color,background-color,box-shadow] duration-150",
        focusRing,
        selected ? "border-brand bg-brand-wash ring-1 ring-brand" : "border-rule bg-sheet hover:border-rule-strong hover:bg-white",
      )}
    >
      <span
        aria-hidden
        className={cn(
          "grid size-5 shrink-0 place-items-center rounded-full border",
          selected ? "border-brand bg-brand text-white" : "border-rule-strong bg-white",
        )}
      >
        {selected && <Check className="size-3" strokeWidth={3} />}
      </span>
      <span className="min-w-0 flex-1">
        <span className="flex items-baseline gap-2">
          {job.reference && <span className="shrink-0 text-small font-semibold text-brand">{job.reference}</span>}
          <span className="truncate text-body font-medium text-ink">{job.name}</span>
        </span>
        <span className="mt-0.5 block truncate text-fine text-ink-soft">{placeLine(job)}</span>
      </span>
      {reason && (
        <span className="shrink-0 rounded-full bg-white px-2 py-0.5 text-micro font-medium text-brand ring-1 ring-brand/25">{reason}</span>
      )}
    </button>
  );
}
