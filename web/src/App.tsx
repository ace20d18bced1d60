import { RefreshCw, TriangleAlert } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import { useCallback, useEffect, useState } from "react";

import { Button } from "./components/button";
import { api, type State } from "./lib/api";

export function App() {
  const [state, setState] = useState<State | null>(null);
  const [error, setError] = useState("");

  const load = useCallback(async (path: string) => {
    try {
      setState(await api<State>(path));
      setError("");
    } catch (e) {
      setError((e as Error).message);
    }
  }, []);

  useEffect(() => {
    void load("/api/state");
  }, [load]);

  const job = state?.job;
  return (
    <main className="mx-auto flex h-full max-w-md flex-col gap-6 p-8">
      <header>
        <h1 className="font-display text-3xl font-semibold">Push to Kerfloom</h1>
        <p className="text-sm text-muted">{state ? `${state.program || "No program found"} · ${state.version}` : "Loading…"}</p>
      </header>
      <AnimatePresence mode="wait">
        <motion.section
          key={job ? job.file || job.name : "none"}
          initial={{ opacity: 0, y: 8 }}
          animate={{ opacity: 1, y: 0 }}
          exit={{ opacity: 0, y: -8 }}
          className="rounded-xl bg-white p-5 shadow-sm"
        >
          {job ? (
            <>
              <h2 className="text-lg font-semibold">{job.name}</h2>
              <p className="text-sm text-muted">
                {job.rooms} rooms · {job.cabinets} cabinets · {job.parts} parts
              </p>
              {state?.link && <p className="mt-2 text-sm">Last pushed to {state.link.reference || state.link.name}</p>}
            </>
          ) : (
            <p className="flex gap-2 text-sm">
              <TriangleAlert className="size-4 shrink-0 text-amber-600" />
              {state?.read_error || "No job is open."}
            </p>
          )}
        </motion.section>
      </AnimatePresence>
      {error && <p className="text-sm text-red-700">{error}</p>}
      <Button variant="ghost" onClick={() => void load("/api/refresh")}>
        <RefreshCw className="size-4" /> Read the job again
      </Button>
    </main>
  );
}
