// Every call to the program's own server goes through here: the token arrives
// once in the page address and travels in a header from then on.
const token = new URLSearchParams(window.location.search).get("t") ?? "";

export type Link = { job_id: string; reference: string; name: string; pushed_at: string };

export type Job = {
  name: string;
  number: string;
  file: string;
  rooms: number;
  cabinets: number;
  parts: number;
};

export type State = {
  version: string;
  connected: boolean;
  account: string;
  source: string;
  program: string;
  job: Job | null;
  link: Link | null;
  read_error: string;
};

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

export async function api<T>(path: string, body?: unknown): Promise<T> {
  const init: RequestInit = { headers: { "X-Push-Token": token } };
  if (body !== undefined) {
    init.method = "POST";
    init.body = JSON.stringify(body);
    init.headers = { ...init.headers, "Content-Type": "application/json" };
  }
  const res = await fetch(path, init);
  const data = await res.json().catch(() => ({}));
  if (!res.ok) throw new ApiError(data.error ?? `The page server answered ${res.status}.`, res.status);
  return data as T;
}
