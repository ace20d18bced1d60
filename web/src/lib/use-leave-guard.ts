import { useEffect } from "react";

// While `active`, closing the window asks the user first: a stray click on the close
// box would throw a long upload away. A later start, an install or an uninstall
// closes the window through the program, which this question does not meet.
export function useLeaveGuard(active: boolean) {
  useEffect(() => {
    if (!active) return;
    const ask = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      // Older engines ask only when a text is given back.
      event.returnValue = "";
    };
    window.addEventListener("beforeunload", ask);
    return () => window.removeEventListener("beforeunload", ask);
  }, [active]);
}
