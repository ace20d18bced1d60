import { ExportCard } from "../checklist/export-card";
import { JobChooser } from "../chooser/job-chooser";
import { Button } from "../components/ui/button";
import { Send } from "../components/ui/icons";
import { Notice } from "../components/ui/notice";
import { lastPushedPhrase, type ServiceJob, type State } from "../lib/api";
import { JobSummary, programLabel } from "./job-summary";
import { KeyRefused } from "./key-refused";

export type Target = { id: string; reference: string; name: string };

type Props = {
  state: State;
  changing: boolean;
  selected: ServiceJob | null;
  target: Target | null;
  pushError: string;
  // The sentence of Kerfloom's refusal of this PC's key, "" while it takes it.
  keyRefused: string;
  onSelect: (job: ServiceJob | null) => void;
  onSignedOut: (sentence: string) => void;
  onConnectAgain: () => void;
  onChange: () => void;
  onKeep: () => void;
  onOpenChecklist: () => void;
  onPush: (jobId: string) => void;
};

export function JobScreen(props: Props) {
  const { state, changing, selected, target, pushError, keyRefused } = props;
  const job = state.job!;
  const link = state.link;
  const mozaik = state.source === "mozaik";
  const linkShown = link !== null && !changing;

  return (
    <div className="flex h-full flex-col px-7 pt-7 pb-6">
      <JobSummary job={job} program={programLabel(state.program, state.source)} />
      {mozaik && <ExportCard job={job} onOpen={props.onOpenChecklist} />}
      <div className="mt-6 flex min-h-0 flex-1 flex-col">
        {linkShown ? (
          <>
            <p className="text-small font-medium text-ink-soft">Goes to</p>
            <div className="mt-2 flex items-center gap-3 rounded-card border border-rule bg-sheet px-4 py-3.5">
              <div className="min-w-0 flex-1">
                <p className="truncate text-large font-medium">
                  {link.reference && <span className="mr-2 font-semibold text-brand">{link.reference}</span>}
                  {link.name}
                </p>
                <p className="text-fine text-ink-soft">Last pushed {lastPushedPhrase(link.pushed_at)}</p>
              </div>
              <Button variant="quiet" size="sm" onClick={props.onChange}>
                Change
              </Button>
            </div>
          </>
        ) : (
          <>
            <p className="mb-2 text-small font-medium text-ink-soft">Which Kerfloom job is this?</p>
            <JobChooser cvJobName={job.name} selected={selected} onSelect={props.onSelect} onSignedOut={props.onSignedOut} />
          </>
        )}
      </div>
      {keyRefused ? (
        <KeyRefused sentence={keyRefused} onConnectAgain={props.onConnectAgain} />
      ) : (
        pushError && <Notice className="mt-3 shrink-0">{pushError}</Notice>
      )}
      <Button
        variant="primary"
        size="lg"
        className="mt-4 w-full"
        disabled={!target || keyRefused !== ""}
        onClick={() => target && props.onPush(target.id)}
      >
        <Send aria-hidden className="size-4" />
        <span className="truncate">Push to {target?.reference || "Kerfloom"}</span>
      </Button>
      {link && changing && (
        <button
          type="button"
          onClick={props.onKeep}
          className="mt-2 w-full truncate rounded-md text-center text-small text-ink-soft outline-none hover:text-ink focus-visible:ring-2 focus-visible:ring-brand/40"
        >
          Keep {link.reference || link.name}
        </button>
      )}
    </div>
  );
}
