import { describe, expect, it } from "vitest";

import type { Progress } from "../lib/api";
import { advance, countText, megabytes, pushSteps, stepOf, timeLeft } from "./push-progress";

const sending: Progress = {
  running: true,
  stage: "sending",
  done: 13_002_342,
  total: 58_720_256,
  files_done: 0,
  files: 0,
  percent: 33,
  attempt: 1,
  attempts: 3,
  seconds_left: 412,
};

describe("push progress", () => {
  it.each([
    [0, 0, "0 of 0 KB"],
    [5_000, 11_180, "5 of 11 KB"],
    [1_048_576, 1_048_576, "1.0 of 1.0 MB"],
    [13_002_342, 58_720_256, "12.4 of 56.0 MB"],
    [58_720_256, 58_720_256, "56.0 of 56.0 MB"],
  ])("megabytes(%d, %d) is %s", (done, total, want) => {
    expect(megabytes(done, total)).toBe(want);
  });

  it.each([
    [0, "Less than a minute left"],
    [59, "Less than a minute left"],
    [60, "About 1 minute left"],
    [61, "About 2 minutes left"],
    [412, "About 7 minutes left"],
    [3600, "About 1 hour left"],
    [3661, "About 1 hour 2 minutes left"],
    [7200, "About 2 hours left"],
  ])("timeLeft(%d) is %s", (seconds, want) => {
    expect(timeLeft(seconds)).toBe(want);
  });

  it("counts what its stage counts", () => {
    expect(countText(sending)).toBe("12.4 of 56.0 MB");
    expect(countText({ ...sending, stage: "waiting", done: sending.total })).toBe("56.0 of 56.0 MB");
    expect(countText({ ...sending, stage: "pictures", done: 3, total: 12 })).toBe("3 of 12 pictures");
    expect(countText({ ...sending, stage: "packing", done: 1_048_576, total: 4_194_304, files_done: 12, files: 140 })).toBe(
      "12 of 140 files, 1.0 of 4.0 MB",
    );
    expect(countText({ ...sending, stage: "packing", done: 0, total: 0 })).toBe("");
  });

  it("never moves the bar or the steps back, and keeps the last report once the push ended", () => {
    const retried = advance(sending, { ...sending, attempt: 2, done: 0, percent: 15 });
    expect(retried.percent).toBe(33);
    expect(retried.attempt).toBe(2);
    expect(advance(retried, { ...sending, running: false, stage: "", percent: 0 })).toBe(retried);

    const steps = pushSteps("mozaik", true);
    expect(steps.map((s) => s.text)).toEqual(["Converting the pictures", "Packing the job", "Sending to Kerfloom", "Building the review"]);
    expect(stepOf(steps, "packing", 0)).toBe(1);
    expect(pushSteps("cabinet-vision", false).map((s) => s.text)).toEqual([
      "Reading the reports",
      "Sending to Kerfloom",
      "Building the review",
    ]);
    expect(stepOf(steps, "sending", 0)).toBe(2);
    expect(stepOf(steps, "packing", 2)).toBe(2);
    expect(stepOf(steps, "", 1)).toBe(1);
  });
});
