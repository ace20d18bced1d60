import { useEffect, useRef, useState } from "react";

import { Button } from "../components/ui/button";
import { Plus, Search } from "../components/ui/icons";
import { Notice } from "../components/ui/notice";
import { TextInput } from "../components/ui/text-input";
import { ApiError, createJob, failureText, searchJobs, suggestJobs, type ServiceJob } from "../lib/api";
import { numberMatch, shownJobs, startingName, withCreated } from "./choice";
import { JobRow } from "./job-row";

export const searchDelayMs = 220;

type Props = {
  cvJobName: string;
  selected: ServiceJob | null;
  onSelect: (job: ServiceJob | null) => void;
  // Kerfloom refused this PC's key; the sentence shows once, where the screen puts it.
  onSignedOut: (sentence: string) => void;
};

export function JobChooser({ cvJobName, selected, onSelect, onSignedOut }: Props) {
  const [suggestions, setSuggestions] = useState<ServiceJob[] | null>(null);
  const [results, setResults] = useState<ServiceJob[] | null>(null);
  const [query, setQuery] = useState("");
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState("");
  const [formOpen, setFormOpen] = useState(false);
  const [newName, setNewName] = useState(() => startingName(cvJobName));
  const [creating, setCreating] = useState(false);
  const sequence = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The search in flight: a newer text aborts it, so that it stops waiting on the
  // service and holds up nothing else the server does.
  const inFlight = useRef<AbortController | null>(null);
  // The callbacks change with every render of the screen; the requests use the latest.
  const latest = useRef({ onSelect, onSignedOut });
  latest.current = { onSelect, onSignedOut };
  // False once the chooser has gone (the user pushed meanwhile): a job created then
  // does not replace the choice that the push went with.
  const here = useRef(false);

  function failed(e: unknown) {
    if (e instanceof ApiError && e.signedOut) {
      latest.current.onSignedOut(e.message);
      return;
    }
    setError(failureText(e));
  }

  useEffect(() => {
    let shown = true;
    here.current = true;
    suggestJobs().then(
      (answer) => {
        if (!shown) return;
        const jobs = answer?.jobs ?? [];
        // Before they arrive the list can hold only jobs created meanwhile; they stay first.
        setSuggestions((created) => [...(created ?? []), ...jobs.filter((job) => !created?.some((c) => c.id === job.id))]);
        const pick = numberMatch(jobs);
        if (pick) latest.current.onSelect(pick);
      },
      (e) => {
        if (!shown) return;
        setSuggestions((created) => created ?? []);
        failed(e);
      },
    );
    return () => {
      shown = false;
      here.current = false;
      if (timer.current) clearTimeout(timer.current);
      inFlight.current?.abort();
    };
  }, []);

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
            setError("");
          },
          (e) => {
            if (mine === sequence.current) failed(e);
          },
        )
        .finally(() => {
          if (mine === sequence.current) setSearching(false);
        });
    }, searchDelayMs);
  }

  async function create() {
    setCreating(true);
    setError("");
    try {
      const job = { ...(await createJob(newName)), why: "" };
      if (!here.current) return;
      setSuggestions((list) => withCreated(list, job));
      search("");
      setFormOpen(false);
      onSelect(job);
    } catch (e) {
      failed(e);
    }
    setCreating(false);
  }

  const loading = suggestions === null && query.trim() === "";
  const jobs = shownJobs(results, suggestions, selected);

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="relative">
        <Search aria-hidden className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-ink-faint" />
        <TextInput
          className="pl-9"
          placeholder="Search jobs by name, number or city"
          aria-label="Search Kerfloom jobs"
          value={query}
          onChange={(e) => search(e.target.value)}
        />
      </div>
      <div className="scroll-quiet mt-2 min-h-0 flex-1 overflow-y-auto">
        {loading ? (
          <div aria-hidden className="flex flex-col gap-2">
            <div className="h-[58px] animate-pulse rounded-xl bg-ink/5" />
            <div className="h-[58px] animate-pulse rounded-xl bg-ink/5" />
          </div>
        ) : (
          <>
            {jobs.length > 0 && (
              <ul className="flex flex-col gap-1.5 p-px">
                {jobs.map((job) => (
                  <li key={job.id}>
                    <JobRow
                      job={job}
                      selected={selected?.id === job.id}
                      onPress={() => onSelect(selected?.id === job.id ? null : job)}
                    />
                  </li>
                ))}
              </ul>
            )}
            {jobs.length === 0 && !searching && (
              <p className="mt-3 text-[13.5px] text-ink-soft">
                {query.trim() ? "No job matches that." : "No job in Kerfloom looks like this one yet."}
              </p>
            )}
          </>
        )}
      </div>
      <div className="mt-2 shrink-0">
          {formOpen ? (
            <form
              className="rounded-xl border border-rule bg-sheet p-3"
              onSubmit={(e) => {
                e.preventDefault();
                if (newName.trim() && !creating) void create();
              }}
            >
              <label htmlFor="new-job" className="text-[13px] font-medium">
                New job name
              </label>
              <div className="mt-1.5 flex gap-2">
                <TextInput id="new-job" autoFocus value={newName} onChange={(e) => setNewName(e.target.value)} />
                <Button
                  type="submit"
                  variant="primary"
                  className="h-10 bg-done shadow-[inset_0_1px_0_rgb(255_255_255/0.18),0_6px_16px_-6px_rgb(21_128_61/0.55)] hover:bg-done/90 disabled:bg-done/30"
                  busy={creating}
                  disabled={!newName.trim()}
                >
                  Create
                </Button>
              </div>
            </form>
          ) : (
            <button
              type="button"
              onClick={() => setFormOpen(true)}
              className="flex w-full items-center gap-3 rounded-xl px-3 py-2.5 text-[14px] font-medium text-ink-soft outline-none transition-colors duration-150 hover:bg-ink/5 hover:text-ink focus-visible:ring-2 focus-visible:ring-brand/40"
            >
              <span aria-hidden className="grid size-5 place-items-center rounded-full bg-ink/8">
                <Plus className="size-3.5" />
              </span>
              New job in Kerfloom
            </button>
          )}
      </div>
      {error && <Notice className="mt-2 shrink-0">{error}</Notice>}
    </div>
  );
}
