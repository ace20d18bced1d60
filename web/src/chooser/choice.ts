import type { Match, ServiceJob } from "../lib/api";

// The suggestion that is picked for the user: the one job whose reference matches a
// job number; none when no job or more than one does.
export function numberMatch(jobs: Match[]): Match | null {
  const byNumber = jobs.filter((job) => job.why === "number");
  return byNumber.length === 1 ? byNumber[0] : null;
}

// Results while a search has them, else the suggestions; the selection stays on top
// whatever the list holds.
export function shownJobs(results: ServiceJob[] | null, suggestions: ServiceJob[] | null, selected: ServiceJob | null) {
  const list = results ?? suggestions ?? [];
  if (selected && !list.some((job) => job.id === selected.id)) return [selected, ...list];
  return list;
}

export function withCreated(suggestions: ServiceJob[] | null, created: ServiceJob): ServiceJob[] {
  return [created, ...(suggestions ?? []).filter((job) => job.id !== created.id)];
}

// Names that Mozaik and Cabinet Vision give a job nobody named make no job name.
export function startingName(cvJobName: string): string {
  return cvJobName === "Default" || cvJobName === "Job with no name" ? "" : cvJobName;
}

export function placeLine(job: ServiceJob): string {
  const place = [job.address?.city, job.address?.state].filter(Boolean).join(", ");
  return [job.status?.name, place].filter(Boolean).join(" · ") || "Job";
}
