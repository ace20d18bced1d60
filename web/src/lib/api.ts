// Every request to the program's own server goes through apiCall, and the small text
// helpers that every screen shares live beside it. The token arrives once in the page
// address and travels only in a header from then on.

export type Link = { job_id: string; reference: string; name: string; pushed_at: string };

export type Drawings = {
  plans: number;
  elevations: number;
  rooms: number;
  changed: number;
  exported: string | null;
};

export type Export = {
  drawings: Drawings;
  send_drawings: boolean;
  markup: string;
  viewer: number;
  send_viewer: boolean;
  renders: number;
  send_renders: boolean;
  sending: number;
  most: number;
};

export type CVJob = {
  name: string;
  number: string;
  file: string;
  rooms: number;
  cabinets: number;
  parts: number;
  doors: number;
  drawers: number;
  tops: number;
  optimized: boolean | null;
  pictures: number;
  export: Export | null;
};

// The design program the open job comes from.
export type Source = "cabinet-vision" | "mozaik";

export type State = {
  version: string;
  connected: boolean;
  account: string;
  source: Source;
  program: string;
  job: CVJob | null;
  link: Link | null;
  read_error: string;
  installed: string[] | null;
};

// A job of the Kerfloom service: a suggestion or search result, or a created job.
export type ServiceJob = {
  id: string;
  reference: string;
  name: string;
  stage?: string;
  status: { name: string } | null;
  address: { city: string; state: string };
  why?: string;
};

export type Match = ServiceJob & { why: string };

export type Pushed = {
  job: Link;
  parts: number;
  sheets: number;
  rows: number;
  pictures: number;
  drawings: number;
  file_sent: boolean;
  review_url: string;
  link_error: string;
};

// Where the push under way stands (/api/progress).
export type Progress = {
  running: boolean;
  stage: string;
  done: number;
  total: number;
  files_done: number;
  files: number;
  percent: number;
  attempt: number;
  attempts: number;
  seconds_left: number | null;
};

export const somethingWrong = "Something went wrong. Try again.";
const stoppedAnswering = "Kerfloom Push stopped answering. Close this window and press Push to Kerfloom again.";

export class ApiError extends Error {
  readonly signedOut: boolean;

  constructor(message: string, signedOut = false) {
    super(message);
    this.name = "ApiError";
    this.signedOut = signedOut;
  }
}

const token = new URLSearchParams(window.location.search).get("t") ?? "";

// An aborted call (`signal`) fails like a server that stopped answering; the server
// then stops the request's work, as when the page goes away.
export async function apiCall<T = unknown>(path: string, body?: unknown, signal?: AbortSignal): Promise<T> {
  const headers: Record<string, string> = { "X-Push-Token": token };
  const init: RequestInit = { headers, cache: "no-store", credentials: "omit", signal };
  if (body !== undefined) {
    init.method = "POST";
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let res: Response;
  try {
    res = await fetch(path, init);
  } catch {
    throw new ApiError(stoppedAnswering);
  }
  let data: unknown = null;
  try {
    data = JSON.parse(await res.text());
  } catch {
    data = null;
  }
  if (res.status < 200 || res.status > 299) {
    const error = data !== null && typeof data === "object" ? (data as { error?: unknown }).error : undefined;
    throw new ApiError(typeof error === "string" && error !== "" ? error : somethingWrong, res.status === 401);
  }
  return data as T;
}

// For the calls whose answer replaces what the page shows (the state, a push, a new
// job): a success without a JSON record fails like a refusal without a sentence, so
// the page never falls back to an empty screen that says nothing.
export async function apiRecord<T extends object>(path: string, body?: unknown): Promise<T> {
  const answer = await apiCall<T | null>(path, body);
  if (answer === null || typeof answer !== "object" || Array.isArray(answer)) throw new ApiError(somethingWrong);
  return answer;
}

// One function per route that the page uses, with the body it sends and the record it
// gets back, so that no component spells a path.

export type Jobs = { jobs: Match[] };

export type ConnectBody = { code: string };

export type CreateJobBody = { name: string };

export type PushBody = { job_id: string };

// How much of the dimensioning the drawings keep.
export type Markup = "all" | "main" | "none";

export type Choices = { drawings: boolean; viewer: boolean; renders: boolean; markup: Markup };

export type OpenBody = { url: string };

export function getState(): Promise<State> {
  return apiRecord<State>("/api/state");
}

// Reads the open job again.
export function refreshState(): Promise<State> {
  return apiRecord<State>("/api/refresh", {});
}

export function connectAccount(code: string): Promise<State> {
  return apiRecord<State>("/api/connect", { code } satisfies ConnectBody);
}

export function disconnectAccount(): Promise<State> {
  return apiRecord<State>("/api/disconnect", {});
}

export function suggestJobs(): Promise<Jobs> {
  return apiCall<Jobs>("/api/suggest");
}

export function searchJobs(text: string, signal?: AbortSignal): Promise<Jobs> {
  return apiCall<Jobs>(`/api/search?q=${encodeURIComponent(text)}`, undefined, signal);
}

export function createJob(name: string): Promise<ServiceJob> {
  return apiRecord<ServiceJob>("/api/create-job", { name } satisfies CreateJobBody);
}

export function pushJob(jobId: string): Promise<Pushed> {
  return apiRecord<Pushed>("/api/push", { job_id: jobId } satisfies PushBody);
}

// Where the push under way stands; asked for again and again while it runs.
export function pushProgress(signal?: AbortSignal): Promise<Progress> {
  return apiCall<Progress>("/api/progress", undefined, signal);
}

export function saveChoices(choices: Choices): Promise<State> {
  return apiRecord<State>("/api/choices", choices);
}

// Opens an address of the connected account in the user's browser.
export function openInBrowser(url: string): Promise<unknown> {
  return apiCall("/api/open", { url } satisfies OpenBody);
}

// The sentence a screen shows for any failure.
export function failureText(e: unknown, otherwise = somethingWrong): string {
  return e instanceof ApiError ? e.message : otherwise;
}

declare global {
  interface Window {
    klClose?: () => void;
  }
}

export function closeWindow() {
  if (typeof window.klClose === "function") window.klClose();
  else window.close();
}

export function jobLabel(job: { reference: string; name: string }): string {
  return job.reference ? `${job.reference} ${job.name}` : job.name;
}

export function formatCount(n: number): string {
  return n.toLocaleString();
}

export function countPhrase(n: number, one: string, many: string): string {
  return `${formatCount(n)} ${n === 1 ? one : many}`;
}

export function listPhrase(items: string[]): string {
  if (items.length <= 1) return items[0] ?? "";
  return `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]}`;
}

function parseTime(text: string | null | undefined): Date | null {
  if (!text) return null;
  const at = new Date(text);
  return Number.isNaN(at.getTime()) ? null : at;
}

export function shortDate(text: string | null | undefined): string {
  const at = parseTime(text);
  return at ? at.toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" }) : "";
}

const dayMs = 86_400_000;

export function lastPushedPhrase(text: string | null | undefined, now = new Date()): string {
  const at = parseTime(text);
  if (!at) return "";
  const days = Math.floor((now.getTime() - at.getTime()) / dayMs);
  const time = at.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
  if (days <= 0 && at.getDate() === now.getDate()) return `today at ${time}`;
  if (days <= 1) return `yesterday at ${time}`;
  return shortDate(text);
}
