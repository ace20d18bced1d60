import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import * as React from "react";

import type { CVJob, Export } from "../lib/api";
import { checkBadge, exportSummary, picturesAskedFor, thingsToCheck, tooManyPictures } from "./counts";
import { ExportChecklist } from "./export-checklist";

const exported: Export = {
  drawings: { plans: 2, elevations: 6, rooms: 2, changed: 0, exported: "2026-03-01T09:00:00-06:00" },
  send_drawings: true,
  markup: "main",
  viewer: 3,
  send_viewer: true,
  renders: 2,
  send_renders: true,
  sending: 5,
  most: 40,
};

function mozaikJob(optimized: boolean | null, e: Partial<Export> = {}, drawings: Partial<Export["drawings"]> = {}): CVJob {
  return {
    name: "Smith Kitchen",
    number: "",
    file: "",
    rooms: 2,
    cabinets: 0,
    parts: 0,
    doors: 0,
    drawers: 0,
    tops: 0,
    optimized,
    pictures: 0,
    export: { ...exported, ...e, drawings: { ...exported.drawings, ...drawings } },
  };
}

describe("what goes with the push", () => {
  it.each([
    ["all in order", mozaikJob(true), 0, "8 drawings, 5 pictures", ""],
    ["optimized absent counts as optimized", mozaikJob(null), 0, "8 drawings, 5 pictures", ""],
    ["not optimized", mozaikJob(false), 1, "8 drawings, 5 pictures", "1 thing to check"],
    ["no drawings exported, drawings on", mozaikJob(true, {}, { plans: 0, elevations: 0 }), 1, "5 pictures", "1 thing to check"],
    ["no drawings exported, drawings off", mozaikJob(true, { send_drawings: false }, { plans: 0, elevations: 0 }), 0, "5 pictures", ""],
    ["a room saved after the export", mozaikJob(true, {}, { changed: 1 }), 1, "8 drawings, 5 pictures", "1 thing to check"],
    ["renders on, none made", mozaikJob(true, { renders: 0, sending: 3 }), 1, "8 drawings, 3 pictures", "1 thing to check"],
    ["renders off, none made", mozaikJob(true, { renders: 0, send_renders: false, sending: 3 }), 0, "8 drawings, 3 pictures", ""],
    ["two things", mozaikJob(false, { renders: 0 }), 2, "8 drawings, 5 pictures", "2 things to check"],
    ["the job only", mozaikJob(true, { send_drawings: false, sending: 0 }), 0, "The job only", ""],
    ["one of each", mozaikJob(true, { sending: 1 }, { plans: 1, elevations: 0 }), 0, "1 drawing, 1 picture", ""],
  ])("%s", (_, job, things, summary, badge) => {
    expect(thingsToCheck(job)).toBe(things);
    expect(exportSummary(job.export!)).toBe(summary);
    expect(checkBadge(job)).toBe(badge);
  });

  it("counts nothing to check for a job without an export", () => {
    expect(thingsToCheck({ ...mozaikJob(false), export: null })).toBe(0);
  });

  it.each([
    ["over the most", { most: 20, viewer: 15, renders: 10 }, 25, "A push carries 20 pictures. The first 20 go, viewer pictures first."],
    ["renders off", { most: 20, viewer: 15, renders: 10, send_renders: false }, 15, ""],
    ["exactly the most", { most: 25, viewer: 15, renders: 10 }, 25, ""],
    [
      "a large most stays ungrouped",
      { most: 1000, viewer: 1500, renders: 0 },
      1500,
      "A push carries 1000 pictures. The first 1000 go, viewer pictures first.",
    ],
  ])("pictures asked for: %s", (_, e, asked, notice) => {
    const job = mozaikJob(true, e);
    expect(picturesAskedFor(job.export!)).toBe(asked);
    expect(tooManyPictures(job.export!)).toBe(notice);
  });
});

describe("the checklist", () => {
  afterEach(cleanup);
  const show = (job: CVJob) => render(<ExportChecklist job={job} onState={() => {}} onBack={() => {}} />);
  const section = (title: string) => screen.getByRole("heading", { name: title }).closest("section")!;

  it.each([
    [1, "1 room was saved after the export"],
    [3, "3 rooms were saved after the export"],
  ])("warns of %d changed rooms", (changed, warning) => {
    show(mozaikJob(true, {}, { changed }));
    expect(section("Drawings").textContent).toContain(warning);
    expect(section("Drawings").querySelectorAll("li")).toHaveLength(4);
  });

  it("shows no exported drawings with the four steps, and off as not sent without the markup choice", () => {
    show(mozaikJob(true, {}, { plans: 0, elevations: 0 }));
    expect(section("Drawings").textContent).toContain("None exported yet");
    expect(section("Drawings").querySelectorAll("li")).toHaveLength(4);
    cleanup();
    show(mozaikJob(true, { send_drawings: false }));
    expect(section("Drawings").textContent).toContain("Not sent");
    expect(screen.queryByRole("radiogroup")).toBeNull();
    expect(screen.getByRole("switch", { name: "Send drawings" }).getAttribute("aria-checked")).toBe("false");
  });

  it("shows the saved markup and counts with a zero count kept", () => {
    show(mozaikJob(true, {}, { plans: 2, elevations: 0 }));
    expect(section("Drawings").textContent).toContain("2 floor plans, 0 elevations, exported Mar 1, 2026");
    expect(screen.getByRole("radio", { checked: true }).textContent).toBe("Main");
    expect(screen.getByText("Run, cabinet and wall sizes. No opening or frame labels.")).toBeTruthy();
    expect(section("Sheets").textContent).toContain("Optimized");
  });
});

describe("the checklist by keyboard", () => {
  // Saves answer when the test says so; each answer is the state with the choices sent.
  let answer: () => void = () => {};
  const sent: Record<string, unknown>[] = [];
  function holdSaves(job: CVJob) {
    vi.stubGlobal(
      "fetch",
      vi.fn(async (_: string, init: RequestInit) => {
        const choices = JSON.parse(String(init.body));
        sent.push(choices);
        const e = { ...job.export!, send_drawings: choices.drawings, send_viewer: choices.viewer, markup: choices.markup };
        await new Promise<void>((done) => (answer = done));
        return new Response(JSON.stringify({ job: { ...job, export: e } }));
      }),
    );
  }
  function Shown({ first }: { first: CVJob }) {
    const [job, setJob] = React.useState(first);
    return <ExportChecklist job={job} onState={(state) => setJob(state.job!)} onBack={() => {}} />;
  }
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    sent.length = 0;
  });

  it("keeps the focus on a switch while its save runs", async () => {
    const job = mozaikJob(true);
    holdSaves(job);
    render(<Shown first={job} />);
    const drawings = screen.getByRole("switch", { name: "Send drawings" });
    drawings.focus();
    fireEvent.click(drawings);
    await act(async () => {});
    expect(document.activeElement).toBe(drawings);
    expect(drawings.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(drawings); // a second press meanwhile sends nothing
    await act(async () => answer());
    expect(document.activeElement).toBe(screen.getByRole("switch", { name: "Send drawings" }));
    expect(sent).toHaveLength(1);
  });

  it("moves the markup choice with the arrow keys, as a radio group", async () => {
    const job = mozaikJob(true);
    holdSaves(job);
    render(<Shown first={job} />);
    const radio = (name: string) => screen.getByRole("radio", { name });
    expect(["All", "Main", "None"].map((name) => radio(name).tabIndex)).toEqual([-1, 0, -1]);
    radio("Main").focus();
    fireEvent.keyDown(radio("Main"), { key: "ArrowRight" });
    expect(document.activeElement).toBe(radio("None"));
    await act(async () => answer());
    expect(radio("None").getAttribute("aria-checked")).toBe("true");
    fireEvent.keyDown(radio("None"), { key: "ArrowDown" }); // past the last comes the first
    expect(document.activeElement).toBe(radio("All"));
    await act(async () => answer());
    fireEvent.keyDown(radio("All"), { key: "ArrowLeft" });
    expect(document.activeElement).toBe(radio("None"));
    await act(async () => answer());
    expect(sent.map((s) => s.markup)).toEqual(["none", "all", "none"]);
    expect(["All", "Main", "None"].map((name) => radio(name).tabIndex)).toEqual([-1, -1, 0]);
  });
});
