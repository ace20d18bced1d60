import { useEffect, useRef, useState } from "react";

import { Search } from "../components/ui/icons";
import { Notice } from "../components/ui/notice";
import { TextInput } from "../components/ui/text-input";
import { ApiError, failureText, suggestJobs, type ServiceJob } from "../lib/api";
import { numberMatch, shownJobs, withCreated } from "./choice";
import { CreateJobForm } from "./create-job-form";
import { JobRow } from "./job-row";
import { useJobSearch } from "./use-job-search";

type Props = {
  cvJobName: string;
  selected: ServiceJob | null;
  onSelect: (job: ServiceJob | null) => void;
  // Kerfloom refused this PC's key; the sentence shows once, where the screen puts it.
  onSignedOut: (sentence: string) => void;
};

export function JobChooser({ cvJobName, selected, onSelect, onSignedOut }: Props) {
  const [suggestions, setSuggestions] = useState<ServiceJob[] | null>(null);
  const [error, setError] = useState("");
  // The callbacks change with every render of the screen; the requests use the latest.
  const latest = useRef({ onSelect, onSignedOut });
  latest.current = { onSelect, onSignedOut };

  function failed(e: unknown) {
    if (e instanceof ApiError && e.signedOut) {
      latest.current.onSignedOut(e.message);
      return;
    }
    setError(failureText(e));
  }

  const { query, results, searching, search } = useJobSearch({ onFound: () => setError(""), onFailed: failed });

  useEffect(() => {
    let shown = true;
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
    };
  }, []);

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
                    <JobRow job={job} selected={selected?.id === job.id} onPress={() => onSelect(selected?.id === job.id ? null : job)} />
                  </li>
                ))}
              </ul>
            )}
            {jobs.length === 0 && !searching && (
              <p className="mt-3 text-control text-ink-soft">
                {query.trim() ? "No job matches that." : "No job in Kerfloom looks like this one yet."}
              </p>
            )}
          </>
        )}
      </div>
      <div className="mt-2 shrink-0">
        <CreateJobForm
          cvJobName={cvJobName}
          onCreating={() => setError("")}
          onCreated={(job) => {
            setSuggestions((list) => withCreated(list, job));
            search("");
            onSelect(job);
          }}
          onFailed={failed}
        />
      </div>
      {error && <Notice className="mt-2 shrink-0">{error}</Notice>}
    </div>
  );
}
