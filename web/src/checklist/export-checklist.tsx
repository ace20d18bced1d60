import { useState } from "react";

import { Button } from "../components/ui/button";
import { ChevronLeft } from "../components/ui/icons";
import { Notice } from "../components/ui/notice";
import { countPhrase, failureText, saveChoices, shortDate, type Choices, type CVJob, type Export, type State } from "../lib/api";
import { ChecklistSection } from "./checklist-section";
import { drawingsNeedWork, exportedDrawings, tooManyPictures } from "./counts";
import { MarkupChoice, markups } from "./markup-choice";

// The state names the saved markup; the program takes an empty one for "all".
function choicesOf(e: Export): Choices {
  const markup = markups.find((m) => m.value === e.markup)?.value ?? "all";
  return { drawings: e.send_drawings, viewer: e.send_viewer, renders: e.send_renders, markup };
}

function drawingsStatus(e: Export): string {
  if (exportedDrawings(e) === 0) return "None exported yet";
  const parts = [countPhrase(e.drawings.plans, "floor plan", "floor plans"), countPhrase(e.drawings.elevations, "elevation", "elevations")];
  if (e.drawings.exported) parts.push(`exported ${shortDate(e.drawings.exported)}`);
  return parts.join(", ");
}

const drawingSteps = [
  "Save the job in Mozaik.",
  "Pick the layer template you want in Mozaik's Layers menu. It decides which dimensions show.",
  "Export the job's floor plans and elevations to DXF.",
  "Press Push to Kerfloom again.",
];

const renderSteps = [
  "Open the room in Mozaik's 2D/3D viewer.",
  "Press Render with Ariel Vision (needs the Ariel Vision plugin).",
  "Press Push to Kerfloom again.",
];

type Props = { job: CVJob; onState: (state: State) => void; onBack: () => void };

export function ExportChecklist({ job, onState, onBack }: Props) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const e = job.export!;

  async function save(change: Partial<Choices>) {
    setBusy(true);
    setError("");
    try {
      onState(await saveChoices({ ...choicesOf(e), ...change }));
    } catch (err) {
      setError(failureText(err));
    }
    setBusy(false);
  }

  const changed = e.drawings.changed;
  const described = markups.find((m) => m.value === e.markup);
  const plenty = tooManyPictures(e);

  return (
    <div className="flex h-full flex-col">
      <div className="flex items-center gap-1 px-4 pt-1">
        <Button variant="quiet" size="sm" className="size-8 px-0" aria-label="Back" onClick={onBack}>
          <ChevronLeft aria-hidden className="size-[18px]" />
        </Button>
        <h1 className="font-display text-heading font-semibold tracking-[-0.01em]">Goes with the push</h1>
      </div>
      <div className="scroll-quiet flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-7 pt-4 pb-2">
        <ChecklistSection
          title="Sheets"
          status={job.optimized === false ? "Not optimized yet" : "Optimized"}
          ok={job.optimized !== false}
          steps={job.optimized === false ? ["Optimize the job in Mozaik.", "Push again to send its real sheet counts."] : []}
        />
        <ChecklistSection
          title="Drawings"
          status={drawingsStatus(e)}
          warn={changed > 0 ? `${countPhrase(changed, "room was", "rooms were")} saved after the export` : ""}
          steps={drawingsNeedWork(e) ? drawingSteps : []}
          on={e.send_drawings}
          busy={busy}
          onToggle={() => void save({ drawings: !e.send_drawings })}
        >
          {exportedDrawings(e) > 0 && (
            <div className="mt-3">
              <p id="markup-label" className="text-fine font-medium text-ink-soft">
                Dimensions on the drawings
              </p>
              <MarkupChoice value={e.markup} busy={busy} onChoose={(markup) => void save({ markup })} />
              {described && <p className="mt-1.5 text-fine text-ink-soft">{described.description}</p>}
            </div>
          )}
        </ChecklistSection>
        <ChecklistSection
          title="Viewer pictures"
          status={e.viewer > 0 ? countPhrase(e.viewer, "picture", "pictures") : "None saved in the job"}
          steps={e.viewer === 0 ? ["Pictures saved from Mozaik's 2D/3D viewer into the job folder go with the push."] : []}
          on={e.send_viewer}
          busy={busy}
          onToggle={() => void save({ viewer: !e.send_viewer })}
        />
        <ChecklistSection
          title="Renders"
          status={e.renders > 0 ? countPhrase(e.renders, "render", "renders") : "None yet"}
          steps={e.renders === 0 ? renderSteps : ["A room rendered again sends its newest render of each view."]}
          on={e.send_renders}
          busy={busy}
          onToggle={() => void save({ renders: !e.send_renders })}
        />
        {plenty && <Notice tone="plain">{plenty}</Notice>}
        {error && <Notice>{error}</Notice>}
      </div>
      <div className="px-7 pt-3 pb-6">
        <Button variant="dark" size="lg" className="w-full" onClick={onBack}>
          Done
        </Button>
      </div>
    </div>
  );
}
