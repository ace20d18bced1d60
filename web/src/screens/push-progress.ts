import type { Progress, Source } from "../lib/api";

export type PushStep = { stage: string; text: string };

// The steps a push goes through, each named by the stage the program reports for it. A
// Mozaik push converts its pictures before it packs the job.
export function pushSteps(source: Source, pictures: boolean): PushStep[] {
  const mozaik = source === "mozaik";
  const packing = mozaik ? { stage: "packing", text: "Packing the job" } : { stage: "packing", text: "Reading the reports" };
  return [
    ...(mozaik && pictures ? [{ stage: "pictures", text: "Converting the pictures" }] : []),
    packing,
    { stage: "sending", text: "Sending to Kerfloom" },
    { stage: "waiting", text: "Building the review" },
  ];
}

// The step a stage belongs to; a stage that is not a step keeps the step before.
export function stepOf(steps: PushStep[], stage: string, before: number): number {
  const at = steps.findIndex((s) => s.stage === stage);
  return Math.max(before, at);
}

const kib = 1024;
const mib = 1_048_576;

// "12.4 of 56.0 MB"; "11 of 24 KB" below a megabyte.
export function megabytes(done: number, total: number): string {
  if (total < mib) return `${Math.round(done / kib)} of ${Math.round(total / kib)} KB`;
  const mb = (n: number) => (n / mib).toFixed(1);
  return `${mb(done)} of ${mb(total)} MB`;
}

// "About 7 minutes left", rounded up so the last minute is not promised too soon.
export function timeLeft(seconds: number): string {
  if (seconds < 60) return "Less than a minute left";
  const minutes = Math.ceil(seconds / 60);
  if (minutes < 60) return `About ${minutes} ${minutes === 1 ? "minute" : "minutes"} left`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  const h = `${hours} ${hours === 1 ? "hour" : "hours"}`;
  return rest === 0 ? `About ${h} left` : `About ${h} ${rest} ${rest === 1 ? "minute" : "minutes"} left`;
}

// What the line under the bar says of the stage's count.
export function countText(p: Progress): string {
  if (p.total <= 0) return "";
  if (p.stage === "pictures") return `${p.done} of ${p.total} pictures`;
  if (p.stage === "packing" && p.files > 0) return `${p.files_done} of ${p.files} files, ${megabytes(p.done, p.total)}`;
  return megabytes(p.done, p.total);
}

// A new report moves the bar on, never back.
export function advance(shown: Progress | null, next: Progress): Progress {
  if (!next.running) return shown ?? next;
  if (!shown) return next;
  return { ...next, percent: Math.max(shown.percent, next.percent) };
}
