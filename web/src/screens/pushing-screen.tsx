import { useEffect, useState } from "react";

import { Check } from "../components/ui/icons";
import { ProgressBar } from "../components/ui/progress-bar";
import { pushProgress, type Progress } from "../lib/api";
import { cn } from "../lib/cn";
import { advance, countText, type PushStep, stepOf, timeLeft } from "./push-progress";

const pollEvery = 500;

// Asks the program where the push stands while the screen shows. The answer of the push
// itself ends the screen; a report that does not come is only a report missed.
function usePushProgress(): Progress | null {
  const [progress, setProgress] = useState<Progress | null>(null);
  useEffect(() => {
    const stop = new AbortController();
    let timer: ReturnType<typeof setTimeout>;
    const poll = async () => {
      try {
        const next = await pushProgress(stop.signal);
        setProgress((shown) => advance(shown, next));
      } catch {
        // The next poll asks again.
      }
      if (!stop.signal.aborted) timer = setTimeout(() => void poll(), pollEvery);
    };
    timer = setTimeout(() => void poll(), pollEvery);
    return () => {
      stop.abort();
      clearTimeout(timer);
    };
  }, []);
  return progress;
}

export function PushingScreen({ label, steps }: { label: string; steps: PushStep[] }) {
  const progress = usePushProgress();
  const [current, setCurrent] = useState(0);
  const stage = progress?.running ? progress.stage : "";
  useEffect(() => setCurrent((before) => stepOf(steps, stage, before)), [steps, stage]);

  const running = progress?.running ? progress : null;
  const percent = running?.percent ?? 0;
  const count = running ? countText(running) : "";
  const retrying = running && running.attempt > 1 ? `Connection lost, trying again (${running.attempt} of ${running.attempts})` : "";
  const left = running?.stage === "sending" && running.seconds_left !== null ? timeLeft(running.seconds_left) : "";
  const step = steps[current]?.text ?? "Pushing";
  const valueText = [count && `${percent}%`, count, left.toLowerCase()].filter(Boolean).join(", ");
  return (
    <div role="status" aria-live="polite" className="flex h-full flex-col justify-center px-7 pb-24">
      <h1 className="font-display text-title leading-[1.25] font-semibold tracking-[-0.02em]">Pushing</h1>
      {label && <p className="truncate text-body text-ink-soft">to {label}</p>}
      {/* The stage as text, so that the region says it when it changes; the bar's label alone is not announced. */}
      <span className="sr-only">{step}</span>
      <ProgressBar className="mt-8" percent={percent} label={step} valueText={valueText} />
      {/* Read through the bar: as live text it would be announced on every report. */}
      <div aria-hidden className="mt-2 flex justify-between text-fine text-ink-soft tabular-nums">
        <span>{count}</span>
        <span>{percent}%</span>
      </div>
      {/* The time left is read through the bar: it changes every minute. A lost connection is said. */}
      {(retrying || left) && (
        <p aria-hidden={!retrying || undefined} className="mt-1 text-fine text-ink-soft">
          {retrying || left}
        </p>
      )}
      <ol className="mt-6 flex flex-col gap-3.5 text-lead">
        {steps.map((step, i) => (
          <li
            key={step.stage}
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
            {step.text}
          </li>
        ))}
      </ol>
    </div>
  );
}
