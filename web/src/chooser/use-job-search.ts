import { useEffect, useRef, useState } from "react";

import { searchJobs, type ServiceJob } from "../lib/api";

const searchDelayMs = 220;

type Handlers = { onFound: () => void; onFailed: (e: unknown) => void };

// The search field's text and the service's answer to the latest of it. Typing waits a
// moment before asking; only the answer to the latest text counts.
export function useJobSearch({ onFound, onFailed }: Handlers) {
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<ServiceJob[] | null>(null);
  const [searching, setSearching] = useState(false);
  const sequence = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The search in flight: a newer text aborts it, so that it stops waiting on the
  // service and holds up nothing else the server does.
  const inFlight = useRef<AbortController | null>(null);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
      inFlight.current?.abort();
    },
    [],
  );

  function search(text: string) {
    setQuery(text);
    if (timer.current) clearTimeout(timer.current);
    inFlight.current?.abort();
    inFlight.current = null;
    const q = text.trim();
    const mine = ++sequence.current;
    if (!q) {
      setResults(null);
      setSearching(false);
      return;
    }
    setSearching(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      const controller = new AbortController();
      inFlight.current = controller;
      searchJobs(q, controller.signal)
        .then(
          (answer) => {
            if (mine !== sequence.current) return;
            setResults(answer?.jobs ?? []);
            onFound();
          },
          (e) => {
            if (mine === sequence.current) onFailed(e);
          },
        )
        .finally(() => {
          if (mine === sequence.current) setSearching(false);
        });
    }, searchDelayMs);
  }

  return { query, results, searching, search };
}
