import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { Progress } from "../lib/api";
import { pushSteps } from "./push-progress";
import { PushingScreen } from "./pushing-screen";

const report = (p: Partial<Progress>): Progress => ({
  running: true,
  stage: "packing",
  done: 0,
  total: 0,
  files_done: 0,
  files: 0,
  percent: 0,
  attempt: 1,
  attempts: 3,
  seconds_left: null,
  ...p,
});

// Answers /api/progress with the reports in turn, the last one from then on.
function stubProgress(reports: Progress[]) {
  const asked: string[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (path: string) => {
      asked.push(path);
      const next = reports.length > 1 ? reports.shift()! : reports[0];
      return new Response(JSON.stringify(next), { status: 200 });
    }),
  );
  return asked;
}

async function poll() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(500);
  });
}

describe("PushingScreen", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("shows the push as the program reports it, and never goes back", async () => {
    const asked = stubProgress([
      report({ stage: "pictures", done: 1, total: 4, percent: 7 }),
      report({ stage: "sending", done: 13_002_342, total: 58_720_256, percent: 33, seconds_left: 412 }),
      report({ stage: "sending", done: 0, total: 58_720_256, percent: 15, attempt: 2 }),
      report({ stage: "waiting", done: 58_720_256, total: 58_720_256, percent: 98 }),
    ]);
    render(<PushingScreen label="J-1234 Smith Kitchen" steps={pushSteps("mozaik", true)} />);
    const bar = screen.getByRole("progressbar");
    expect(bar.getAttribute("aria-valuenow")).toBe("0");

    await poll();
    expect(bar.getAttribute("aria-valuenow")).toBe("7");
    expect(bar.getAttribute("aria-label")).toBe("Converting the pictures");
    expect(screen.getByText("1 of 4 pictures")).toBeTruthy();

    await poll();
    expect(bar.getAttribute("aria-valuenow")).toBe("33");
    expect(bar.getAttribute("aria-label")).toBe("Sending to Kerfloom");
    expect(screen.getByText("12.4 of 56.0 MB")).toBeTruthy();
    expect(screen.getByText("33%")).toBeTruthy();
    expect(screen.getByText("About 7 minutes left")).toBeTruthy();
    expect(bar.getAttribute("aria-valuetext")).toBe("33%, 12.4 of 56.0 MB, about 7 minutes left");

    await poll();
    expect(bar.getAttribute("aria-valuenow")).toBe("33");
    expect(screen.getByText("Connection lost, trying again (2 of 3)")).toBeTruthy();

    await poll();
    expect(bar.getAttribute("aria-valuenow")).toBe("98");
    expect(bar.getAttribute("aria-label")).toBe("Building the review");
    expect(asked.every((p) => p === "/api/progress")).toBe(true);
  });

  it("says a new stage to a screen reader, and not each count or minute", async () => {
    stubProgress([
      report({ stage: "packing", done: 1, total: 10, files_done: 1, files: 5, percent: 1 }),
      report({ stage: "packing", done: 8, total: 10, files_done: 4, files: 5, percent: 4 }),
      report({ stage: "sending", done: 1_000_000, total: 9_000_000, percent: 20, seconds_left: 400 }),
      report({ stage: "sending", done: 5_000_000, total: 9_000_000, percent: 60, seconds_left: 200 }),
      report({ stage: "sending", done: 8_000_000, total: 9_000_000, percent: 90, seconds_left: 30 }),
      report({ stage: "waiting", done: 9_000_000, total: 9_000_000, percent: 98 }),
    ]);
    render(<PushingScreen label="J-1234 Smith Kitchen" steps={pushSteps("mozaik", false)} />);
    const region = screen.getByRole("status");
    // What a live region gives a screen reader: its text, less what is hidden from it.
    const readable = (node: Node): string =>
      node instanceof Element && node.getAttribute("aria-hidden") === "true"
        ? ""
        : node.nodeType === Node.TEXT_NODE
          ? (node.textContent ?? "")
          : Array.from(node.childNodes).map(readable).join(" ");
    const said: string[] = [];
    for (let i = 0; i < 6; i++) {
      await poll();
      const text = readable(region).replace(/\s+/g, " ").trim();
      if (said.at(-1) !== text) said.push(text);
    }
    expect(said).toHaveLength(3);
    expect(said[0]).toContain("Packing the job");
    expect(said[1]).toContain("Sending to Kerfloom");
    expect(said[2]).toContain("Building the review");
    const bar = screen.getByRole("progressbar");
    expect(bar.getAttribute("aria-valuetext")).toBe("98%, 8.6 of 8.6 MB");
  });

  it("stops asking when it goes, and takes a missed report in its stride", async () => {
    const fetch = vi.fn(async () => {
      throw new TypeError("Failed to fetch");
    });
    vi.stubGlobal("fetch", fetch);
    const { unmount } = render(<PushingScreen label="" steps={pushSteps("cabinet-vision", false)} />);
    await poll();
    await poll();
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("progressbar").getAttribute("aria-label")).toBe("Reading the reports");
    unmount();
    await poll();
    expect(fetch).toHaveBeenCalledTimes(2);
  });
});
