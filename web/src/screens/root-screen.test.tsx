import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { State } from "../lib/api";
import { MotionRoot } from "../lib/motion";
import { RootScreen } from "./root-screen";

const linked: State = {
  version: "0.7.0",
  connected: true,
  account: "Smith Cabinets",
  source: "cabinet-vision",
  program: "Cabinet Vision 2024",
  job: {
    name: "Smith Kitchen",
    number: "J-1234",
    file: "",
    rooms: 1,
    cabinets: 12,
    parts: 240,
    doors: 0,
    drawers: 0,
    tops: 0,
    optimized: null,
    pictures: 0,
    export: null,
  },
  link: { job_id: "j1", reference: "J-1234", name: "Smith Kitchen", pushed_at: "2026-03-01T09:00:00-06:00" },
  read_error: "",
  installed: null,
};

const pushed = {
  job: linked.link,
  parts: 240,
  sheets: 0,
  rows: 1,
  pictures: 0,
  drawings: 0,
  file_sent: false,
  review_url: "https://app.kerfloom.example/jobs/j1?import=i1",
  link_error: "",
};
const signedOff: State = { ...linked, connected: false, account: "", link: null };

// Answers each route with the next of its bodies (text as sent by the server, with
// status 200 unless it comes with another), and records the routes asked for.
type Answers = Record<string, (string | [number, string])[]>;
function stubServer(routes: Answers) {
  const asked: string[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (path: string) => {
      asked.push(path);
      const answer = routes[path]?.shift();
      if (answer === undefined) throw new TypeError("Failed to fetch");
      const [status, body] = typeof answer === "string" ? [200, answer] : answer;
      return new Response(body, { status });
    }),
  );
  return asked;
}

const showPage = async () => {
  render(
    <MotionRoot>
      <RootScreen />
    </MotionRoot>,
  );
  await act(async () => {});
};

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("a success whose body is not JSON", () => {
  it("is a failed first read, with its sentence on the loading screen", async () => {
    stubServer({ "/api/state": ["<html>"] });
    await showPage();
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong. Try again.");
  });

  it("is a failed push: its sentence shows and the state is read again", async () => {
    const asked = stubServer({ "/api/state": [JSON.stringify(linked), JSON.stringify(linked)], "/api/push": [""] });
    await showPage();
    fireEvent.click(screen.getByRole("button", { name: "Push to J-1234" }));
    await act(async () => {});
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong. Try again.");
    expect(asked).toEqual(["/api/state", "/api/push", "/api/state"]);
    expect(screen.getByRole("heading", { name: "Smith Kitchen" })).toBeTruthy();
  });
});

describe("a push whose link could not be saved", () => {
  it("shows the pushed screen with why, not a push error", async () => {
    const linkError =
      "This PC could not save that the job went to J-1234. Could not save the job's link to C:\\Users\\dana\\AppData\\Roaming\\Kerfloom\\Push\\config.json: access is denied.";
    stubServer({
      "/api/state": [JSON.stringify(linked)],
      "/api/push": [JSON.stringify({ ...pushed, link_error: linkError })],
    });
    await showPage();
    fireEvent.click(screen.getByRole("button", { name: "Push to J-1234" }));
    await screen.findByRole("heading", { name: "Pushed to J-1234" });
    expect(screen.getByRole("alert").textContent).toBe(linkError);
    expect(screen.getByRole("button", { name: /Finish the import/ })).toBeTruthy();
  });
});

const refusal =
  "Kerfloom did not accept this PC's key. It may have been revoked. Disconnect, then connect again with a new connection code.";
const refused: [number, string] = [401, JSON.stringify({ error: refusal })];

const refusals: [string, State, Answers, () => Promise<void>][] = [
  ["the suggestions", { ...linked, link: null }, { "/api/suggest": [refused] }, async () => {}],
  [
    "the push",
    linked,
    { "/api/push": [refused] },
    async () => {
      fireEvent.click(screen.getByRole("button", { name: "Push to J-1234" }));
    },
  ],
];

describe.each(refusals)("a key that Kerfloom refuses for %s", (_, state, routes, act_) => {
  it("shows the sentence once, and Connect again leads to the connect screen", async () => {
    const asked = stubServer({
      "/api/state": [JSON.stringify(state), JSON.stringify(state)],
      "/api/disconnect": [JSON.stringify(signedOff)],
      ...structuredClone(routes),
    });
    await showPage();
    await act_();
    await act(async () => {});
    expect(screen.getAllByRole("alert").map((alert) => alert.textContent)).toEqual([refusal]);
    fireEvent.click(screen.getByRole("button", { name: "Connect again" }));
    await screen.findByLabelText("Connection code");
    expect(asked).toContain("/api/disconnect");
  });
});

describe("closing the window", () => {
  it("is questioned while a push runs, and only then", async () => {
    let answer = (_: Response) => {};
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string) => {
        if (path === "/api/state") return new Response(JSON.stringify(linked));
        return new Promise<Response>((done) => (answer = done));
      }),
    );
    const leave = () => {
      const event = new Event("beforeunload", { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    await showPage();
    expect(leave()).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Push to J-1234" }));
    await act(async () => {});
    expect(leave()).toBe(true);
    await act(async () => answer(new Response(JSON.stringify(pushed))));
    await screen.findByRole("heading", { name: "Pushed to J-1234" });
    expect(leave()).toBe(false);
  });
});

const mozaik: State = {
  ...linked,
  source: "mozaik",
  program: "Mozaik",
  job: {
    ...linked.job!,
    optimized: true,
    export: {
      drawings: { plans: 1, elevations: 2, rooms: 1, changed: 0, exported: null },
      send_drawings: true,
      markup: "all",
      viewer: 0,
      send_viewer: true,
      renders: 0,
      send_renders: false,
      sending: 0,
      most: 40,
    },
  },
};

// The screens that carry the menu besides the job screen, each with the way there from it.
const withMenu: [string, State, string, () => Promise<void>][] = [
  [
    "the last push",
    linked,
    "Pushed to J-1234",
    async () => {
      fireEvent.click(screen.getByRole("button", { name: "Push to J-1234" }));
      await act(async () => {});
      await screen.findByRole("heading", { name: "Pushed to J-1234" });
    },
  ],
  [
    "the export checklist",
    mozaik,
    "Goes with the push",
    async () => {
      fireEvent.click(screen.getByRole("button", { name: /^Goes with the push/ }));
      await screen.findByRole("heading", { name: "Goes with the push" });
    },
  ],
];

const disconnect = () => {
  fireEvent.click(screen.getByRole("button", { name: "More" }));
  fireEvent.click(screen.getByRole("menuitem", { name: "Disconnect this PC" }));
};

describe.each(withMenu)("disconnecting from %s", (_, state, heading, open) => {
  it("and connecting again shows the job", async () => {
    stubServer({
      "/api/state": [JSON.stringify(state)],
      "/api/push": [JSON.stringify(pushed)],
      "/api/disconnect": [JSON.stringify(signedOff)],
      "/api/connect": [JSON.stringify(state)],
    });
    await showPage();
    await open();
    disconnect();
    fireEvent.change(await screen.findByLabelText("Connection code"), { target: { value: "klpush1.abc" } });
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    await screen.findByRole("heading", { name: "Smith Kitchen" });
    expect(screen.queryByRole("heading", { name: heading })).toBeNull();
  });

  it("keeps the screen as it was when the disconnect fails", async () => {
    const asked = stubServer({ "/api/state": [JSON.stringify(state)], "/api/push": [JSON.stringify(pushed)] });
    await showPage();
    await open();
    disconnect();
    // Long enough for a screen change to have finished its fade.
    await act(() => new Promise((done) => setTimeout(done, 500)));
    expect(asked).toContain("/api/disconnect");
    expect(screen.getByRole("heading", { name: heading })).toBeTruthy();
  });
});
