import type { ReactNode } from "react";

import { Check } from "../components/ui/icons";
import { StepNumber } from "../components/ui/step-list";
import { cn } from "../lib/cn";

type Props = {
  title: string;
  status: string;
  warn?: string;
  ok?: boolean;
  steps?: string[];
  on?: boolean;
  onToggle?: () => void;
  busy?: boolean;
  children?: ReactNode;
};

export function ChecklistSection({ title, status, warn, ok = false, steps = [], on, onToggle, busy = false, children }: Props) {
  const switched = on !== undefined;
  const off = switched && !on;
  return (
    <section className="rounded-card border border-rule bg-sheet px-4 py-3.5">
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <h2 className="text-lead font-semibold">{title}</h2>
          {/* The faint ink is too light to read as text on a card, so "Not sent" keeps the status colour. */}
          <p className="mt-0.5 text-control text-ink-soft">{off ? "Not sent" : status}</p>
          {!off && warn && <p className="mt-0.5 text-control font-medium text-warn">{warn}</p>}
        </div>
        {switched ? (
          <button
            type="button"
            role="switch"
            aria-checked={on}
            aria-label={`Send ${title.toLowerCase()}`}
            // Not disabled: a disabled button drops the keyboard focus while the save runs.
            aria-disabled={busy || undefined}
            onClick={() => {
              if (!busy) onToggle?.();
            }}
            className={cn(
              "relative h-6 w-10 shrink-0 rounded-full transition-colors duration-150 outline-none aria-disabled:opacity-60",
              "focus-visible:ring-2 focus-visible:ring-brand/40 focus-visible:ring-offset-2 focus-visible:ring-offset-sheet",
              on ? "bg-brand" : "bg-rule-strong",
            )}
          >
            <span
              className={cn(
                "absolute top-0.5 left-0.5 size-5 rounded-full bg-white shadow-[0_1px_2px_rgb(28_31_26/0.25)] transition-transform duration-150",
                on && "translate-x-4",
              )}
            />
          </button>
        ) : ok ? (
          <span aria-hidden className="grid size-6 shrink-0 place-items-center rounded-full bg-brand-wash text-brand">
            <Check className="size-3.5" strokeWidth={3} />
          </span>
        ) : (
          <span
            aria-hidden
            className="grid size-6 shrink-0 place-items-center rounded-full bg-warn-wash text-small font-semibold text-warn"
          >
            !
          </span>
        )}
      </div>
      {!off && steps.length > 0 && (
        <ol className="mt-3 flex flex-col gap-1.5 border-t border-rule pt-3 text-small text-ink-soft">
          {steps.map((step, i) => (
            <li key={step} className="flex items-start gap-2.5">
              {steps.length > 1 && <StepNumber n={i + 1} className="size-[18px] text-micro" />}
              <span>{step}</span>
            </li>
          ))}
        </ol>
      )}
      {!off && children}
    </section>
  );
}
