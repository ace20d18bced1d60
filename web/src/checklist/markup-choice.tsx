import { useRef, type KeyboardEvent } from "react";

import type { Markup } from "../lib/api";
import { cn } from "../lib/cn";

export const markups: { value: Markup; label: string; description: string }[] = [
  { value: "all", label: "All", description: "Every dimension Mozaik exported." },
  { value: "main", label: "Main", description: "Run, cabinet and wall sizes. No opening or frame labels." },
  { value: "none", label: "None", description: "Cabinets, their numbers and the wall name only." },
];

const steps: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

type Props = { value: string; busy: boolean; onChoose: (markup: Markup) => void };

// How much of the dimensioning the drawings keep: one tab stop, whose arrow keys move
// the choice as a radio group's do. While a save runs it keeps the focus and takes no
// choice.
export function MarkupChoice({ value, busy, onChoose }: Props) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const chosenAt = Math.max(
    0,
    markups.findIndex((m) => m.value === value),
  );

  function choose(at: number) {
    if (busy || markups[at].value === value) return;
    onChoose(markups[at].value);
  }

  function move(event: KeyboardEvent, from: number) {
    const step = steps[event.key];
    if (step === undefined || busy) return;
    event.preventDefault();
    const to = (from + step + markups.length) % markups.length;
    buttons.current[to]?.focus();
    choose(to);
  }

  return (
    <div role="radiogroup" aria-labelledby="markup-label" className="mt-1.5 grid grid-cols-3 gap-1 rounded-[10px] bg-ink/5 p-1">
      {markups.map((m, at) => {
        const chosen = m.value === value;
        return (
          <button
            key={m.value}
            ref={(b) => {
              buttons.current[at] = b;
            }}
            type="button"
            role="radio"
            aria-checked={chosen}
            aria-disabled={busy || undefined}
            tabIndex={at === chosenAt ? 0 : -1}
            onClick={() => choose(at)}
            onKeyDown={(event) => move(event, at)}
            className={cn(
              "h-8 rounded-[7px] text-small font-medium outline-none focus-visible:ring-2 focus-visible:ring-brand/40",
              chosen ? "bg-sheet text-ink shadow-[0_1px_2px_rgb(28_31_26/0.12)]" : "text-ink-soft hover:text-ink",
            )}
          >
            {m.label}
          </button>
        );
      })}
    </div>
  );
}
