import { countPhrase, type CVJob, type Export } from "../lib/api";

export function exportedDrawings(e: Export): number {
  return e.drawings.plans + e.drawings.elevations;
}

export function drawingsNeedWork(e: Export): boolean {
  return exportedDrawings(e) === 0 || e.drawings.changed > 0;
}

export function thingsToCheck(job: CVJob): number {
  const e = job.export;
  if (!e) return 0;
  return Number(job.optimized === false) + Number(e.send_drawings && drawingsNeedWork(e)) + Number(e.send_renders && e.renders === 0);
}

export function picturesAskedFor(e: Export): number {
  return (e.send_viewer ? e.viewer : 0) + (e.send_renders ? e.renders : 0);
}

export function exportSummary(e: Export): string {
  const items: string[] = [];
  const d = exportedDrawings(e);
  if (e.send_drawings && d > 0) items.push(countPhrase(d, "drawing", "drawings"));
  if (e.sending > 0) items.push(countPhrase(e.sending, "picture", "pictures"));
  return items.length > 0 ? items.join(", ") : "The job only";
}

export function checkBadge(job: CVJob): string {
  const n = thingsToCheck(job);
  return n > 0 ? `${countPhrase(n, "thing", "things")} to check` : "";
}

export function tooManyPictures(e: Export): string {
  if (picturesAskedFor(e) <= e.most) return "";
  return `A push carries ${e.most} pictures. The first ${e.most} go, viewer pictures first.`;
}
