import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { Match, ServiceJob } from "../lib/api";
import { startingName } from "./choice";
import { JobChooser } from "./job-chooser";

const job = (id: string, reference: string, name: string, why = ""): Match => ({
  id,
  reference,
  name,
  status: null,
  address: { city: "", state: "" },
  why,
});

const smith = job("1", "J-1234", "Smith Kitchen", "number");
const smith2 = job("2", "J-1234B", "Smith Kitchen annex", "number");
const byName = job("3", "J-0456", "Smith Laundry", "name");
const garcia = job("4", "J-1235", "Garcia Bath");

type Reply = { status?: number; body: unknown };

// A server whose answers the test releases one by one, in any order; the suggestions
// come at once when given, else they wait like the rest.
function stubServer(suggest?: Reply) {
  const waiting: { path: string; body: unknown; signal?: AbortSignal | null; release: (r: Reply) => void }[] = [];
  const fetchMock = vi.fn(async (path: string, init?: RequestInit) => {
    const reply: Reply =
      path === "/api/suggest" && suggest
        ? suggest
        : await new Promise<Reply>((release) => waiting.push({ path, body: init?.body, signal: init?.signal, release }));
    return new Response(JSON.stringify(reply.body), { status: reply.status ?? 200 });
  });
  vi.stubGlobal("fetch", fetchMock);
  return { fetchMock, waiting };
}

let lastSelected: ServiceJob | null = null;

function Chooser({ start = null }: { start?: ServiceJob | null }) {
  const [selected, setSelected] = useState<ServiceJob | null>(start);
  lastSelected = selected;
  return <JobChooser cvJobName="Smith Kitchen" selected={selected} onSelect={setSelected} onSignedOut={() => {}} />;
}

const settle = () => act(async () => {});
const rowNames = () =>
  screen
    .queryAllByRole("button", { pressed: undefined })
    .filter((b) => b.hasAttribute("aria-pressed"))
    .map((b) => b.textContent);

beforeEach(() => {
  vi.useFakeTimers();
  lastSelected = null;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("suggestions pick the one job with the same number", () => {
  it.each([
    ["one number match", [smith, byName], "1"],
    ["one number match over an earlier pick", [byName, smith], "1"],
    ["two number matches", [smith, smith2], "earlier"],
    ["name matches only", [byName], "earlier"],
    ["no suggestions", [], "earlier"],
  ])("%s", async (_, jobs, want) => {
    stubServer({ body: { jobs } });
    render(<Chooser start={garcia} />);
    await settle();
    expect(lastSelected?.id).toBe(want === "earlier" ? garcia.id : want);
  });
});

describe("search", () => {
  const type = (text: string) => fireEvent.change(screen.getByLabelText("Search Kerfloom jobs"), { target: { value: text } });

  it("sends one search for what was typed within the delay", async () => {
    const { fetchMock, waiting } = stubServer({ body: { jobs: [byName] } });
    render(<Chooser />);
    await settle();
    type("ab");
    await act(async () => vi.advanceTimersByTime(100));
    type("abc ");
    await act(async () => vi.advanceTimersByTime(219));
    expect(waiting).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(waiting.map((w) => w.path)).toEqual(["/api/search?q=abc"]);
    waiting[0].release({ body: { jobs: [garcia] } });
    await settle();
    expect(rowNames()).toEqual(["J-1235Garcia BathJob"]);
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });

  it("counts only the answer to the latest text", async () => {
    const { waiting } = stubServer({ body: { jobs: [byName] } });
    render(<Chooser />);
    await settle();
    type("smi");
    await act(async () => vi.advanceTimersByTime(220));
    type("gar & co");
    await act(async () => vi.advanceTimersByTime(220));
    expect(waiting.map((w) => w.path)).toEqual(["/api/search?q=smi", "/api/search?q=gar%20%26%20co"]);
    // The superseded search is aborted, so the server stops it.
    expect(waiting.map((w) => w.signal?.aborted)).toEqual([true, false]);
    waiting[1].release({ body: { jobs: [garcia] } });
    waiting[0].release({ body: { jobs: [smith] } });
    await settle();
    expect(rowNames()).toEqual(["J-1235Garcia BathJob"]);
  });

  it("shows the suggestions again when the field is emptied, and drops the late answer", async () => {
    const { waiting } = stubServer({ body: { jobs: [byName] } });
    render(<Chooser />);
    await settle();
    type("gar");
    await act(async () => vi.advanceTimersByTime(220));
    type("  ");
    waiting[0].release({ body: { jobs: [garcia] } });
    await settle();
    expect(rowNames()).toEqual(["J-0456Smith LaundryJobSame name"]);
  });

  it("keeps a selected job on top of results that lack it", async () => {
    const { waiting } = stubServer({ body: { jobs: [smith, byName] } });
    render(<Chooser />);
    await settle();
    type("garcia");
    await act(async () => vi.advanceTimersByTime(220));
    waiting[0].release({ body: { jobs: [garcia] } });
    await settle();
    expect(rowNames()).toEqual(["J-1234Smith KitchenJobSame job number", "J-1235Garcia BathJob"]);
    expect(screen.getByRole("button", { pressed: true }).textContent).toContain("Smith Kitchen");
  });

  it("keeps what it showed when a search fails, and says why", async () => {
    const { waiting } = stubServer({ body: { jobs: [byName] } });
    render(<Chooser />);
    await settle();
    type("gar");
    await act(async () => vi.advanceTimersByTime(220));
    waiting[0].release({ status: 400, body: { error: "Kerfloom did not answer in time." } });
    await settle();
    expect(rowNames()).toEqual(["J-0456Smith LaundryJobSame name"]);
    expect(screen.getByRole("alert").textContent).toBe("Kerfloom did not answer in time.");
  });
});

describe("creating a job", () => {
  it("puts the new job first, selected and without a badge, and empties the search", async () => {
    const { waiting } = stubServer({ body: { jobs: [byName] } });
    render(<Chooser />);
    await settle();
    const search = screen.getByLabelText("Search Kerfloom jobs") as HTMLInputElement;
    fireEvent.change(search, { target: { value: "x" } });
    fireEvent.click(screen.getByText("New job in Kerfloom"));
    const name = screen.getByLabelText("New job name") as HTMLInputElement;
    expect(name.value).toBe("Smith Kitchen");
    fireEvent.change(name, { target: { value: " Smith remodel " } });
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await settle();
    const create = waiting.find((w) => w.path === "/api/create-job")!;
    expect(create.body).toBe('{"name":" Smith remodel "}');
    create.release({ body: { ...job("9", "J-9", "Smith remodel"), why: "name" } });
    await settle();
    expect(rowNames()).toEqual(["J-9Smith remodelJob", "J-0456Smith LaundryJobSame name"]);
    expect(lastSelected?.id).toBe("9");
    expect(search.value).toBe("");
    expect(screen.queryByLabelText("New job name")).toBeNull();
  });

  it("keeps a job created before the suggestions arrive first in the list", async () => {
    const { waiting } = stubServer();
    render(<Chooser />);
    await settle();
    fireEvent.click(screen.getByText("New job in Kerfloom"));
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await settle();
    waiting.find((w) => w.path === "/api/create-job")!.release({ body: job("9", "J-9", "Smith Kitchen") });
    await settle();
    waiting.find((w) => w.path === "/api/suggest")!.release({ body: { jobs: [byName, job("9", "J-9", "Smith Kitchen", "name")] } });
    await settle();
    expect(rowNames()).toEqual(["J-9Smith KitchenJob", "J-0456Smith LaundryJobSame name"]);
    expect(lastSelected?.id).toBe("9");
  });

  it("leaves the choice alone when the job arrives after the chooser went", async () => {
    const { waiting } = stubServer({ body: { jobs: [] } });
    let leave = () => {};
    function Screen() {
      const [selected, setSelected] = useState<ServiceJob | null>(garcia);
      const [shown, setShown] = useState(true);
      leave = () => setShown(false);
      lastSelected = selected;
      return shown && <JobChooser cvJobName="Smith Kitchen" selected={selected} onSelect={setSelected} onSignedOut={() => {}} />;
    }
    render(<Screen />);
    await settle();
    fireEvent.click(screen.getByText("New job in Kerfloom"));
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await settle();
    // The push button takes the job screen, and the chooser with it, before the job is made.
    act(() => leave());
    waiting.find((w) => w.path === "/api/create-job")!.release({ body: job("9", "J-9", "Smith Kitchen") });
    await settle();
    expect(lastSelected?.id).toBe(garcia.id);
  });

  it.each([
    ["Default", ""],
    ["Job with no name", ""],
    ["Smith Kitchen", "Smith Kitchen"],
    ["default", "default"],
  ])("an open job named %j starts the name as %j", (name, want) => {
    expect(startingName(name)).toBe(want);
  });
});
