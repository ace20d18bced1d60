import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { ApiError, apiCall, apiRecord, countPhrase, lastPushedPhrase, listPhrase, shortDate } from "./api";

// The suite runs with TZ=America/Chicago and an en-US locale (see package.json); the
// zone is set here too, so that a plain `vitest run` on a machine in UTC agrees.
describe("text helpers", () => {
  beforeAll(() => vi.stubEnv("TZ", "America/Chicago"));
  afterAll(() => vi.unstubAllEnvs());

  it("runs in the fixed locale and zone", () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe("America/Chicago");
    expect(Intl.DateTimeFormat().resolvedOptions().locale).toBe("en-US");
  });

  it.each([
    [1, "room", "rooms", "1 room"],
    [0, "elevation", "elevations", "0 elevations"],
    [1234, "part", "parts", "1,234 parts"],
    [2, "room was", "rooms were", "2 rooms were"],
  ])("countPhrase(%d, %s, %s) is %s", (n, one, many, want) => {
    expect(countPhrase(n, one, many)).toBe(want);
  });

  it.each([
    [[], ""],
    [["2024"], "2024"],
    [["2023", "2024"], "2023 and 2024"],
    [["A", "B", "C"], "A, B and C"],
  ])("listPhrase(%j) is %s", (items, want) => {
    expect(listPhrase(items)).toBe(want);
  });

  it.each([
    ["", ""],
    ["not a date", ""],
    ["2026-03-04T10:00:00-06:00", "Mar 4, 2026"],
    // Late in the evening in Chicago is the next day in UTC: the local day counts.
    ["2026-03-05T03:30:00Z", "Mar 4, 2026"],
  ])("shortDate(%j) is %s", (text, want) => {
    expect(shortDate(text)).toBe(want);
  });

  const now = new Date("2026-03-04T15:00:00-06:00");
  it.each([
    ["3 hours ago, same day", "2026-03-04T12:00:00-06:00", "today at 12:00 PM"],
    ["20 hours ago, the day before", "2026-03-03T19:00:00-06:00", "yesterday at 7:00 PM"],
    ["40 hours ago", "2026-03-02T23:00:00-06:00", "yesterday at 11:00 PM"],
    ["50 hours ago", "2026-03-02T13:00:00-06:00", "Mar 2, 2026"],
    ["with nanoseconds and another offset", "2026-03-04T18:05:09.123456789Z", "today at 12:05 PM"],
    ["not a date", "yesterday", ""],
    ["empty", "", ""],
  ])("lastPushedPhrase: %s", (_, text, want) => {
    expect(lastPushedPhrase(text, now)).toBe(want);
  });
});

describe("apiCall", () => {
  const fetchMock = vi.fn<typeof fetch>();
  beforeEach(() => vi.stubGlobal("fetch", fetchMock));
  afterEach(() => {
    vi.unstubAllGlobals();
    fetchMock.mockReset();
  });

  const answer = (status: number, body: string) => new Response(body, { status });
  const somethingWrong = "Something went wrong. Try again.";

  it.each([
    ["a refusal with its sentence", 400, '{"error":"Choose a job to push to."}', "Choose a job to push to.", false],
    ["a refusal without error", 400, '{"detail":"x"}', somethingWrong, false],
    ["an empty error", 400, '{"error":""}', somethingWrong, false],
    ["an error that is not text", 400, '{"error":{"message":"x"}}', somethingWrong, false],
    ["a refusal that is a list", 400, '["x"]', somethingWrong, false],
    ["the plain-text forbidden", 403, "forbidden\n", somethingWrong, false],
    ["an empty server error", 500, "", somethingWrong, false],
    ["signed out", 401, '{"error":"Kerfloom refused the key."}', "Kerfloom refused the key.", true],
    ["signed out without a sentence", 401, "", somethingWrong, true],
  ])("throws for %s", async (_, status, body, message, signedOut) => {
    fetchMock.mockResolvedValue(answer(status, body));
    const error = await apiCall("/api/state").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ message, signedOut });
  });

  it("says the program stopped answering when no answer arrives", async () => {
    fetchMock.mockRejectedValue(new TypeError("Failed to fetch"));
    await expect(apiCall("/api/state")).rejects.toMatchObject({
      message: "Kerfloom Push stopped answering. Close this window and press Push to Kerfloom again.",
      signedOut: false,
    });
  });

  it.each([
    ["JSON", '{"ok":true}', { ok: true }],
    ["not JSON", "<html>", null],
    ["empty", "", null],
  ])("returns the answer of a success that is %s", async (_, body, want) => {
    fetchMock.mockResolvedValue(answer(200, body));
    await expect(apiCall("/api/open", { url: "x" })).resolves.toEqual(want);
  });

  it.each([
    ["not JSON", "<html>"],
    ["empty", ""],
    ["a list", "[]"],
    ["a bare value", '"ok"'],
  ])("takes a success that is %s as a failure where a record must come back", async (_, body) => {
    fetchMock.mockResolvedValue(answer(200, body));
    await expect(apiRecord("/api/state")).rejects.toMatchObject({ message: somethingWrong, signedOut: false });
  });

  it("returns the record of a success", async () => {
    fetchMock.mockResolvedValue(answer(200, '{"connected":false}'));
    await expect(apiRecord("/api/state")).resolves.toEqual({ connected: false });
  });

  it.each([
    ["no body: a GET", undefined, "GET", undefined],
    ["the empty object: a POST", {}, "POST", "{}"],
    ["a body: a POST of its JSON", { code: " klpush1.x " }, "POST", '{"code":" klpush1.x "}'],
  ])("sends %s with the token in its header", async (_, body, method, sent) => {
    fetchMock.mockResolvedValue(answer(200, "{}"));
    await apiCall("/api/x", body);
    const [path, init] = fetchMock.mock.calls[0];
    const headers = new Headers(init?.headers);
    expect(path).toBe("/api/x");
    expect(init?.method ?? "GET").toBe(method);
    expect(init?.body).toBe(sent);
    expect(headers.get("X-Push-Token")).toBe("0123abcd");
    expect(headers.get("Content-Type")).toBe(body === undefined ? null : "application/json");
  });
});
