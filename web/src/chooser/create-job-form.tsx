import { useEffect, useRef, useState } from "react";

import { Button } from "../components/ui/button";
import { Plus } from "../components/ui/icons";
import { TextInput } from "../components/ui/text-input";
import { createJob, type Match } from "../lib/api";
import { startingName } from "./choice";

type Props = {
  cvJobName: string;
  onCreating: () => void;
  onCreated: (job: Match) => void;
  onFailed: (e: unknown) => void;
};

// The button that opens a form for a new job of the service, and that form.
export function CreateJobForm({ cvJobName, onCreating, onCreated, onFailed }: Props) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState(() => startingName(cvJobName));
  const [creating, setCreating] = useState(false);
  // False once the chooser has gone (the user pushed meanwhile): a job created then
  // does not replace the choice that the push went with.
  const here = useRef(false);

  useEffect(() => {
    here.current = true;
    return () => {
      here.current = false;
    };
  }, []);

  async function create() {
    setCreating(true);
    onCreating();
    try {
      const job = { ...(await createJob(name)), why: "" };
      if (!here.current) return;
      setOpen(false);
      onCreated(job);
    } catch (e) {
      onFailed(e);
    }
    setCreating(false);
  }

  if (!open) {
    return (
      <button
        type="button"
        onClick={() => setOpen(true)}
        className="flex w-full items-center gap-3 rounded-xl px-3 py-2.5 text-body font-medium text-ink-soft outline-none transition-colors duration-150 hover:bg-ink/5 hover:text-ink focus-visible:ring-2 focus-visible:ring-brand/40"
      >
        <span aria-hidden className="grid size-5 place-items-center rounded-full bg-ink/8">
          <Plus className="size-3.5" />
        </span>
        New job in Kerfloom
      </button>
    );
  }
  return (
    <form
      className="rounded-xl border border-rule bg-sheet p-3"
      onSubmit={(e) => {
        e.preventDefault();
        if (name.trim() && !creating) void create();
      }}
    >
      <label htmlFor="new-job" className="text-small font-medium">
        New job name
      </label>
      <div className="mt-1.5 flex gap-2">
        <TextInput id="new-job" autoFocus value={name} onChange={(e) => setName(e.target.value)} />
        <Button type="submit" variant="create" size="field" busy={creating} disabled={!name.trim()}>
          Create
        </Button>
      </div>
    </form>
  );
}
