import { useEffect, useState } from "react";

import { Check } from "../components/ui/icons";
import { cn } from "../lib/cn";

export function pushSteps(mozaik: boolean): string[] {
  return [mozaik ? "Packing the job" : "Reading the reports", "Sending to Kerfloom", "Building the review"];
}

// The steps follow the clock, not the server: a push says nothing until it ends.
function useStep(): number {
  const [step, setStep] = useState(0);
  useEffect(() => {
    const timers = [setTimeout(() => setStep(1), 900), setTimeout(() => setStep(2), 2600)];
    return () => timers.forEach(clearTimeout);
  }, []);
  return step;
}

export function PushingScreen({ label, steps }: { label: string; steps: string[] }) {
  const current = useStep();
  return (
    <div role="status" aria-live="polite" className="flex h-full flex-col justify-center px-7 pb-24">
      <h1 className="font-display text-[26px] leading-[1.25] font-semibold tracking-[-0.02em]">Pushing</h1>
      {label && <p className="truncate text-[14px] text-ink-soft">to {label}</p>}
      <div className="mt-8 h-1.5 overflow-hidden rounded-full bg-rule">
        <div className="h-full rounded-full bg-brand [animation:push-progress_9s_ease-out_forwards]" />
      </div>
      <ol className="mt-7 flex flex-col gap-3.5 text-[14.5px]">
        {steps.map((step, i) => (
          <li
            key={step}
            // Steps still to come are told apart by their empty disc; their text stays readable.
            className={cn("flex items-center gap-3 transition-colors duration-300", i <= current ? "text-ink" : "text-ink-soft")}
          >
            <span
              aria-hidden
              className={cn(
                "grid size-5 shrink-0 place-items-center rounded-full transition-colors duration-300",
                i < current ? "bg-brand text-white" : i === current ? "bg-brand-wash" : "bg-ink/6",
              )}
            >
              {i < current && <Check className="size-3" strokeWidth={3} />}
              {i === current && <span className="size-1.5 rounded-full bg-brand [animation:breathe_2s_ease-in-out_infinite]" />}
            </span>
            {step}
          </li>
        ))}
      </ol>
    </div>
  );
}
