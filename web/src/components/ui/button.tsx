import { cva, type VariantProps } from "class-variance-authority";
import type { ButtonHTMLAttributes } from "react";

import { cn } from "../../lib/cn";
import { Loader } from "./icons";

export const focusRing =
  "outline-none focus-visible:ring-2 focus-visible:ring-brand/40 focus-visible:ring-offset-2 focus-visible:ring-offset-paper";

export const buttonLook = cva(
  cn(
    "inline-flex shrink-0 items-center justify-center gap-2 rounded-[10px] font-medium whitespace-nowrap select-none",
    "transition-[background-color,box-shadow,transform,color,border-color] duration-150",
    "active:translate-y-px disabled:pointer-events-none",
    focusRing,
  ),
  {
    variants: {
      variant: {
        primary: cn(
          "bg-brand text-white shadow-[inset_0_1px_0_rgb(255_255_255/0.18),0_6px_16px_-6px_rgb(23_83_26/0.55)]",
          "hover:bg-brand-deep disabled:bg-brand/30 disabled:shadow-none",
        ),
        // Makes something new, in the colour of a finished step.
        create: cn(
          "bg-done text-white shadow-[inset_0_1px_0_rgb(255_255_255/0.18),0_6px_16px_-6px_rgb(21_128_61/0.55)]",
          "hover:bg-done/90 disabled:bg-done/30 disabled:shadow-none",
        ),
        dark: "bg-ink text-white hover:bg-black disabled:bg-rule-strong",
        plain: "border border-rule-strong bg-sheet text-ink hover:border-ink-faint hover:bg-white disabled:text-ink-faint",
        quiet: "text-ink-soft hover:bg-ink/5 hover:text-ink disabled:text-ink-faint",
      },
      size: {
        sm: "h-7 px-2 text-small",
        md: "h-9 px-3.5 text-control",
        // As tall as a text field, to stand beside one.
        field: "h-10 px-3.5 text-control",
        lg: "h-12 px-5 text-large",
      },
    },
    defaultVariants: { variant: "plain", size: "md" },
  },
);

type Props = ButtonHTMLAttributes<HTMLButtonElement> & VariantProps<typeof buttonLook> & { busy?: boolean };

export function Button({ className, variant, size, busy = false, disabled, children, type, ...props }: Props) {
  return (
    <button
      type={type ?? "button"}
      className={cn(buttonLook({ variant, size }), className)}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      {...props}
    >
      {busy && <Loader aria-hidden className="size-4 animate-spin" />}
      {children}
    </button>
  );
}
