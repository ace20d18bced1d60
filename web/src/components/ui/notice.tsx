import { cva } from "class-variance-authority";
import type { ReactNode } from "react";

import { cn } from "../../lib/cn";

const noticeLook = cva("rounded-[10px] px-3 py-2.5 text-control leading-[1.375]", {
  variants: {
    tone: {
      warn: "bg-warn-wash text-warn",
      plain: "bg-ink/5 text-ink-soft",
    },
  },
  defaultVariants: { tone: "warn" },
});

type Props = { tone?: "warn" | "plain"; className?: string; children: ReactNode };

export function Notice({ tone = "warn", className, children }: Props) {
  return (
    <p role={tone === "warn" ? "alert" : undefined} className={cn(noticeLook({ tone }), className)}>
      {children}
    </p>
  );
}
