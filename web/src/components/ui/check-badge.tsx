import * as m from "motion/react-m";

import { cn } from "../../lib/cn";
import { instant, useInstant } from "../../lib/motion";

// With `draw` the check is drawn as a stroke from its left end once the badge is in.
export function CheckBadge({ draw = false, className }: { draw?: boolean; className?: string }) {
  const calm = useInstant();
  return (
    <m.div
      aria-hidden
      className={cn(
        "grid size-14 place-items-center rounded-full bg-brand text-white shadow-[0_10px_24px_-10px_rgb(23_83_26/0.7)]",
        className,
      )}
      initial={{ scale: 0.4, opacity: 0 }}
      animate={{ scale: 1, opacity: 1 }}
      transition={calm ? instant : { type: "spring", stiffness: 420, damping: 18 }}
    >
      <svg
        viewBox="0 0 24 24"
        className="size-7"
        fill="none"
        stroke="currentColor"
        strokeWidth={2.75}
        strokeLinecap="round"
        strokeLinejoin="round"
      >
        <m.path
          d="M5 12.5l4.5 4.5L19 7.5"
          initial={draw ? { pathLength: 0 } : false}
          animate={{ pathLength: 1 }}
          transition={calm ? instant : { delay: 0.12, duration: 0.32, ease: "easeOut" }}
        />
      </svg>
    </m.div>
  );
}
