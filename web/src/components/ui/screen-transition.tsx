import { AnimatePresence } from "motion/react";
import * as m from "motion/react-m";
import type { ReactNode } from "react";

import { instant, useInstant } from "../../lib/motion";

const ease = { duration: 0.18, ease: "easeOut" } as const;

// One screen leaves before the next enters. A still screen (loading, connecting) stands
// outside the presence, so leaving it never waits for the animation code to arrive, and
// the screen after it shows at once, as the first screen after start does.
export function ScreenTransition({ screen, still, children }: { screen: string; still: boolean; children: ReactNode }) {
  const calm = useInstant();
  if (still) return <div className="h-full">{children}</div>;
  return (
    <AnimatePresence mode="wait" initial={false}>
      <m.div
        key={screen}
        className="h-full"
        initial={calm ? false : { opacity: 0, y: 6 }}
        animate={{ opacity: 1, y: 0 }}
        exit={calm ? { opacity: 0, transition: instant } : { opacity: 0, y: -4 }}
        transition={calm ? instant : ease}
      >
        {children}
      </m.div>
    </AnimatePresence>
  );
}
