import { focusRing } from "../components/ui/button";
import { ChevronRight } from "../components/ui/icons";
import type { CVJob } from "../lib/api";
import { cn } from "../lib/cn";
import { checkBadge, exportSummary } from "./counts";

export function ExportCard({ job, onOpen }: { job: CVJob; onOpen: () => void }) {
  if (!job.export) return null;
  const badge = checkBadge(job);
  return (
    <button
      type="button"
      onClick={onOpen}
      className={cn(
        "mt-4 flex w-full shrink-0 items-center gap-3 rounded-card border border-rule bg-sheet px-4 py-3 text-left transition-colors duration-150 hover:border-rule-strong",
        focusRing,
      )}
    >
      <span className="min-w-0 flex-1">
        <span className="block text-small font-medium text-ink-soft">Goes with the push</span>
        <span className="mt-0.5 block truncate text-lead font-medium">{exportSummary(job.export)}</span>
      </span>
      {badge && <span className="shrink-0 rounded-full bg-warn-wash px-2 py-0.5 text-fine font-medium text-warn">{badge}</span>}
      <ChevronRight aria-hidden className="size-4 shrink-0 text-ink-faint" />
    </button>
  );
}
