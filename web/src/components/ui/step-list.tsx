import { cn } from "../../lib/cn";

// A numbered disc that leads a step.
export function StepNumber({ n, className }: { n: number; className?: string }) {
  return (
    <span
      aria-hidden
      className={cn("grid size-5 shrink-0 place-items-center rounded-full bg-brand-wash text-tiny font-semibold text-brand", className)}
    >
      {n}
    </span>
  );
}

export function StepList({ steps, className }: { steps: string[]; className?: string }) {
  return (
    <ol className={cn("flex flex-col gap-3 text-body text-ink-soft", className)}>
      {steps.map((step, i) => (
        <li key={step} className="flex items-start gap-2.5">
          <StepNumber n={i + 1} className="mt-px" />
          <span>{step}</span>
        </li>
      ))}
    </ol>
  );
}
