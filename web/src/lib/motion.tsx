import { LazyMotion, MotionConfig, useReducedMotion } from "motion/react";
import type { ReactNode } from "react";

// The animation features arrive in their own chunk after the first screen is up;
// until then every animated element simply shows its resting state.
const loadFeatures = () => import("./motion-features").then((m) => m.default);

export function MotionRoot({ children }: { children: ReactNode }) {
  return (
    <MotionConfig reducedMotion="user">
      <LazyMotion features={loadFeatures} strict>
        {children}
      </LazyMotion>
    </MotionConfig>
  );
}

// Motion's own animations ignore the stylesheet, so they shrink to nothing here
// when the system asks for less movement.
export function useInstant(): boolean {
  return useReducedMotion() ?? false;
}

export const instant = { duration: 0.00001 };
