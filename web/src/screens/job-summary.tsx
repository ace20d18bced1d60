import { formatCount, type CVJob, type Source } from "../lib/api";

const counts: [keyof CVJob, string, string][] = [
  ["rooms", "room", "rooms"],
  ["cabinets", "cabinet", "cabinets"],
  ["parts", "part", "parts"],
  ["doors", "door", "doors"],
  ["drawers", "drawer", "drawers"],
  ["tops", "top", "tops"],
];

export function programLabel(program: string, source: Source): string {
  return program || (source === "mozaik" ? "Mozaik" : "Cabinet Vision");
}

export function JobSummary({ job, program }: { job: CVJob; program: string }) {
  const shown = counts.filter(([key]) => (job[key] as number) > 0);
  return (
    <section>
      <p className="text-small font-medium text-ink-soft">{program}</p>
      <h1 className="mt-1 line-clamp-2 font-display text-display leading-[1.08] font-semibold tracking-[-0.02em] text-balance break-words">
        {job.name}
      </h1>
      {shown.length > 0 && (
        <ul className="mt-3.5 grid grid-cols-3 gap-x-4 gap-y-1 text-control text-ink-soft">
          {shown.map(([key, one, many]) => {
            const n = job[key] as number;
            return (
              <li key={key} className="truncate">
                <span className="font-semibold text-ink">{formatCount(n)}</span> {n === 1 ? one : many}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
