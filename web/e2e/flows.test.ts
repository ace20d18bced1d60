import AxeBuilder from "@axe-core/playwright";
import path from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";

import {
  failures,
  mozaikJob,
  openBrowser,
  prepareWine,
  screens,
  serve,
  startService,
  stopWine,
  type Served,
  type Service,
} from "./harness";

let service: Service;
let mozaikRoot: string;
let browser: BrowserContext;
let served: Served | null = null;
let page: Page;
let closed = 0;

// Every screen is scanned as it is reached; none may carry a serious or critical fault.
async function scan(name: string) {
  const result = await new AxeBuilder({ page }).analyze();
  const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  expect(bad.map((v) => `${name}: ${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
}

async function shoot(name: string) {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(450); // the screen transition and the badge's spring
  await page.screenshot({ path: path.join(screens, `${name}.png`) });
}

async function start(flags: string[], root = mozaikRoot) {
  served?.stop();
  served = await serve(flags, root);
  page = await browser.newPage();
  await page.goto(served.address);
}

// The page's own state, read with its token as the page reads it.
function pageState(): Promise<Record<string, any>> {
  return page.evaluate(async () => {
    const t = new URLSearchParams(location.search).get("t") ?? "";
    return (await fetch("/api/state", { headers: { "X-Push-Token": t } })).json();
  });
}

const button = (name: string | RegExp) => page.getByRole("button", { name });
const rows = () => page.locator("button[aria-pressed]");
const heading = () => page.getByRole("heading").first();

beforeAll(async () => {
  mozaikRoot = prepareWine();
  service = await startService();
  browser = await openBrowser();
  await browser.exposeBinding("klClose", () => {
    closed++;
  });
}, 240_000);

// What the page showed when a flow failed, for whoever reads the failure.
afterEach(async (context) => {
  if (context.task.result?.state === "fail" && page && !page.isClosed()) {
    await page.screenshot({ path: path.join(failures, `${context.task.name}.png`) }).catch(() => {});
  }
});

afterAll(async () => {
  await browser?.close();
  served?.stop();
  service?.stop();
  stopWine();
});

describe("a Mozaik job from connecting to the pushed screen", () => {
  beforeAll(async () => {
    await start(["--mozaik", "--job", mozaikJob(mozaikRoot, "Smith Kitchen")]);
    // The sample job's name carries no job number, so the stand-in's J-1234 comes back as a
    // name match: it is marked as the number match that a job named with its number gets.
    await page.route("**/api/suggest", async (route) => {
      // The server may be stopped for the next flow while suggestions are on their way.
      const answer = await route.fetch().catch(() => null);
      if (!answer) return route.abort().catch(() => {});
      if (!answer.ok()) return route.fulfill({ response: answer });
      const { jobs } = await answer.json();
      const marked = jobs.map((j: { reference: string }) => (j.reference === "J-1234" ? { ...j, why: "number" } : j));
      await route.fulfill({ response: answer, json: { jobs: marked } });
    });
  }, 120_000);

  it("says so when the program stops answering before the first state", async () => {
    const gone = await browser.newPage();
    await gone.route("**/api/state", (route) => route.abort("connectionrefused"));
    await gone.goto(served!.address);
    await expect
      .poll(() => gone.getByRole("alert").textContent())
      .toBe("Kerfloom Push stopped answering. Close this window and press Push to Kerfloom again.");
    const keep = page;
    page = gone;
    await shoot("loading-failed");
    page = keep;
    await gone.close();
  });

  it("shows what a fresh install set up, then goes on to connecting", async () => {
    const fresh = await browser.newPage();
    await fresh.route("**/api/state", async (route) => {
      const answer = await route.fetch();
      const state = await answer.json();
      await route.fulfill({ response: answer, json: { ...state, installed: ["2024", "2025", "Mozaik"] } });
    });
    await fresh.goto(served!.address);
    const keep = page;
    page = fresh;
    await expect.poll(() => heading().textContent()).toBe("The button is in Cabinet Vision 2024 and 2025");
    expect(await page.locator("ol li").count()).toBe(6);
    await shoot("installed");
    await scan("installed");
    await button("Connect to Kerfloom").click();
    await expect.poll(() => page.locator("#code").isVisible()).toBe(true);
    page = keep;
    await fresh.close();
  });

  it("connects with a pasted code, by keyboard alone", async () => {
    await expect.poll(() => page.locator("#code").evaluate((e) => e === document.activeElement)).toBe(true);
    await shoot("connect");
    await scan("connect");
    await page.keyboard.type("klpush1.not-a-code");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByRole("alert").textContent()).toMatch(/\.$/);
    expect(await page.locator("#code").inputValue()).toBe("klpush1.not-a-code");
    await page.locator("#code").fill(service.code);
    await page.locator("#code").press("Tab");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByText("Which Kerfloom job is this?").isVisible(), { timeout: 20_000 }).toBe(true);
  });

  it("preselects the one suggestion with the same job number", async () => {
    await expect.poll(() => rows().count()).toBeGreaterThan(0);
    const chosen = page.locator('button[aria-pressed="true"]');
    expect(await chosen.count()).toBe(1);
    expect(await chosen.textContent()).toContain("J-1234Smith Kitchen");
    expect(await chosen.textContent()).toContain("Same job number");
    expect(await button("Push to J-1234").isEnabled()).toBe(true);
    await shoot("job");
    await scan("job");
  });

  it("searches the service and creates a job", async () => {
    await page.getByLabel("Search Kerfloom jobs").fill("Garcia");
    await expect
      .poll(() => rows().allTextContents())
      .toEqual(["J-1234Smith KitchenOpen · Portland, ORSame job number", "J-1235Garcia BathSalem, OR"]);
    // The chosen job stays in sight whatever the search finds.
    await page.getByLabel("Search Kerfloom jobs").fill("no such job at all");
    await expect.poll(() => rows().allTextContents()).toEqual(["J-1234Smith KitchenOpen · Portland, ORSame job number"]);
    await page.getByLabel("Search Kerfloom jobs").fill("");
    await button("New job in Kerfloom").click();
    expect(await page.getByLabel("New job name").inputValue()).toBe("Smith Kitchen");
    await page.getByLabel("New job name").fill("Smith remodel");
    await page.getByLabel("New job name").press("Enter");
    await expect.poll(() => page.locator('button[aria-pressed="true"]').textContent()).toMatch(/^J-\d+Smith remodel/);
    expect(await page.getByLabel("Search Kerfloom jobs").inputValue()).toBe("");
    await shoot("job-created");
    // Back to the number match, by keyboard.
    await rows().filter({ hasText: "J-1234Smith Kitchen" }).focus();
    await page.keyboard.press("Space");
    await expect.poll(() => page.locator('button[aria-pressed="true"]').textContent()).toContain("J-1234Smith Kitchen");
  });

  it("saves the export choices and shows them again from the new state", async () => {
    await page.getByRole("button", { name: /Goes with the push/ }).click();
    const renders = page.getByRole("switch", { name: "Send renders" });
    await expect.poll(() => renders.getAttribute("aria-checked")).toBe("true");
    await shoot("checklist");
    await scan("checklist");
    await renders.click();
    await expect.poll(() => renders.getAttribute("aria-checked")).toBe("false");
    expect((await pageState()).job.export.send_renders).toBe(false);
    // The save took the switch out of use for a moment, not the keyboard's place on it.
    expect(await renders.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.getByRole("radio", { name: "None" }).click();
    await expect.poll(() => page.getByRole("radio", { name: "None" }).getAttribute("aria-checked")).toBe("true");
    expect((await pageState()).job.export.markup).toBe("none");
    await page.reload();
    await page.getByRole("button", { name: /Goes with the push/ }).click();
    await expect.poll(() => renders.getAttribute("aria-checked")).toBe("false");
    expect(await page.getByRole("radio", { name: "None" }).getAttribute("aria-checked")).toBe("true");
    await renders.click();
    await expect.poll(() => renders.getAttribute("aria-checked")).toBe("true");
    // The markup choice is one stop whose arrow keys move it, past the last to the first.
    await page.getByRole("radio", { name: "None" }).focus();
    await page.keyboard.press("ArrowRight");
    await expect.poll(async () => (await pageState()).job.export).toMatchObject({ send_renders: true, markup: "all" });
    expect(await page.getByRole("radio", { name: "All" }).evaluate((el) => el === document.activeElement)).toBe(true);
    await button("Done").click();
    await expect.poll(() => button("Push to J-1234").isVisible()).toBe(true);
  });

  it("comes back from a failed push with its sentence and a fresh state", async () => {
    await service.dev("/_dev/faults", {
      path: "/v1/jobs/job_1001/imports",
      method: "POST",
      status: 500,
      body: "<html>down</html>",
      content_type: "text/html",
    });
    const reads: string[] = [];
    page.on("request", (r) => r.url().includes("/api/state") && reads.push(r.url()));
    await button("Push to J-1234").click();
    await expect.poll(() => page.getByRole("alert").textContent(), { timeout: 30_000 }).toMatch(/Kerfloom/);
    await expect.poll(() => reads.length).toBe(1);
    expect(await page.locator('button[aria-pressed="true"]').textContent()).toContain("J-1234Smith Kitchen");
    await shoot("push-failed");
  });

  it("pushes once on a double press, through the pushing screen to the pushed screen", async () => {
    // The service takes a few seconds over the import, so the pushing screen can be seen
    // and a close asked about while the push runs.
    await service.dev("/_dev/faults", { path: "/v1/jobs/job_1001/imports/mozaik", answer_delay: 6 });
    let pushes = 0;
    await page.route("**/api/push", async (route) => {
      pushes++;
      await route.continue();
    });
    const before = (await service.dev<{ imports: unknown[] }>("/_dev/imports")).imports.length;
    await button("Push to J-1234").dblclick();
    await expect.poll(() => heading().textContent()).toBe("Pushing");
    expect(await page.getByText("to J-1234 Smith Kitchen").isVisible()).toBe(true);
    // The program reports the whole push sent and the review awaited.
    await expect.poll(() => page.getByRole("progressbar").getAttribute("aria-label")).toBe("Building the review");
    expect(Number(await page.getByRole("progressbar").getAttribute("aria-valuenow"))).toBeLessThan(100);
    // The bar and the steps' colours have finished moving.
    await page.waitForTimeout(800);
    await page.screenshot({ path: path.join(screens, "pushing.png") });
    await scan("pushing");
    // A close of the window meanwhile asks first; staying keeps the push going.
    const asked = new Promise<string>((resolve) =>
      page.once("dialog", (dialog) => {
        resolve(dialog.type());
        void dialog.dismiss();
      }),
    );
    await page.close({ runBeforeUnload: true });
    expect(await asked).toBe("beforeunload");
    expect(page.isClosed()).toBe(false);
    await expect.poll(() => heading().textContent(), { timeout: 60_000 }).toBe("Pushed to J-1234");
    expect(pushes).toBe(1);
    expect((await service.dev<{ imports: unknown[] }>("/_dev/imports")).imports.length).toBe(before + 1);
    await page.unroute("**/api/push");
    expect(await page.getByText(/^Sent .* Review it in Kerfloom to finish the import\.$/).isVisible()).toBe(true);
    await shoot("pushed");
    await scan("pushed");
  });

  it("copies the review link", async () => {
    await browser.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(served!.address).origin });
    await button("Copy").click();
    await expect.poll(() => button("Copied").isVisible()).toBe(true);
    const link = await page.getByText(/\/jobs\//).textContent();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(link);
  });

  it("hands the review link to the program to open, and closes the window", async () => {
    const link = await page.getByText(/\/jobs\//).textContent();
    const asked = page.waitForRequest("**/api/open");
    const answered = page.waitForResponse("**/api/open");
    await button("Finish the import").click();
    expect((await asked).postDataJSON()).toEqual({ url: link });
    expect(link).toMatch(new RegExp(`^${service.app}/jobs/job_1001\\?import=`));
    expect((await answered).status()).toBe(200);
    await expect.poll(() => closed).toBe(1);
  });

  it("shows the link of a job pushed before, and lets the user change and keep it", async () => {
    await page.reload();
    await expect.poll(() => page.getByText("Goes to").isVisible()).toBe(true);
    expect(await page.getByText(/^Last pushed today at \d{1,2}:\d{2}/).isVisible()).toBe(true);
    await shoot("job-linked");
    await scan("job-linked");
    await button("Change").click();
    // The chooser comes back without a choice, until the suggestions pick the number match again.
    await expect.poll(() => page.locator('button[aria-pressed="true"]').textContent()).toContain("J-1234Smith Kitchen");
    await button("Keep J-1234").click();
    await expect.poll(() => page.getByText("Goes to").isVisible()).toBe(true);
  });

  it.each([
    ["nothing counted", { rooms: 0, cabinets: 0, parts: 0, doors: 0, drawers: 0, tops: 0 }, 0],
    ["tens of thousands of parts", { rooms: 48, cabinets: 1312, parts: 48_213, doors: 2210, drawers: 987, tops: 61 }, 6],
  ])("keeps long names inside the window with %s", async (_, counts, lines) => {
    const long = "Very long kitchen and pantry remodel for the Henderson-Vasquez family residence, second floor";
    const other = await browser.newPage();
    await other.route("**/api/state", async (route) => {
      const answer = await route.fetch();
      const state = await answer.json();
      const job = { ...state.job, ...counts, name: long };
      const link = { job_id: "job_1001", reference: "REF-2026-000123456789-HENDERSON", name: long, pushed_at: state.link.pushed_at };
      await route.fulfill({ response: answer, json: { ...state, account: `${long} Cabinets`, job, link } });
    });
    await other.goto(served!.address);
    const keep = page;
    page = other;
    await expect.poll(() => page.getByText("Goes to").isVisible()).toBe(true);
    expect(await page.locator("section ul li").count()).toBe(lines);
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(480);
    const push = await page.getByRole("button", { name: /^Push to/ }).boundingBox();
    expect(push!.y + push!.height).toBeLessThanOrEqual(760);
    if (lines > 0) {
      expect(await page.getByText("48,213").isVisible()).toBe(true);
      await shoot("job-long-names");
    }
    page = keep;
    await other.close();
  });

  // A refused key keeps the connection until the user connects again: its sentence shows
  // once, with the one way on.
  it("says so when the service refuses the saved key, and connects again from there", async () => {
    await service.dev("/_dev/revoke", { key: service.key });
    let reads = 0;
    page.on("request", (r) => {
      if (r.url().includes("/api/state")) reads++;
    });
    await button("Push to J-1234").click();
    await expect.poll(() => page.getByRole("alert").textContent(), { timeout: 30_000 }).toMatch(/revoked/);
    await expect.poll(() => reads).toBe(1);
    expect(await page.getByRole("alert").count()).toBe(1);
    expect(await button("Push to J-1234").isEnabled()).toBe(false);
    await shoot("key-refused");
    await scan("key-refused");

    await button("More").click();
    await page.keyboard.press("Escape");
    expect(await page.getByRole("menuitem").count()).toBe(0);
    await button("More").click();
    await shoot("menu");
    await page.keyboard.press("Escape");

    await button("Connect again").click();
    await expect.poll(() => page.locator("#code").isVisible()).toBe(true);
    expect((await pageState()).connected).toBe(false);

    const connectAgain = async () => {
      const again = await service.dev<{ code: string }>("/_dev/keys", {});
      await page.locator("#code").fill(again.code);
      await button("Connect").click();
      await expect.poll(() => button("More").isVisible(), { timeout: 20_000 }).toBe(true);
      expect((await pageState()).connected).toBe(true);
    };
    await connectAgain();

    // The menu's way is there all the same.
    await button("More").click();
    await page.getByRole("menuitem", { name: "Disconnect this PC" }).click();
    await expect.poll(() => page.locator("#code").isVisible()).toBe(true);
    expect((await pageState()).connected).toBe(false);
    await connectAgain();
  });
});

describe("nothing to push", () => {
  it("tells a Mozaik user to open a job", async () => {
    await start(["--mozaik"]);
    await expect.poll(() => heading().textContent()).toBe("Nothing to push yet");
    await shoot("empty");
    await scan("empty");
    expect(await button("Done").isVisible()).toBe(true);
  }, 120_000);

  it("offers Cabinet Vision users to read it again", async () => {
    await start([], "");
    await expect.poll(() => heading().textContent()).toBe("Nothing to push yet");
    expect(await page.getByRole("alert").textContent()).toMatch(/Cabinet Vision/);
    await shoot("empty-cabinet-vision");
    await scan("empty-cabinet-vision");
    const refreshed = page.waitForResponse("**/api/refresh");
    await button("Read Cabinet Vision again").click();
    expect((await refreshed).status()).toBe(200);
    await expect.poll(() => button("Read Cabinet Vision again").isEnabled()).toBe(true);
  }, 120_000);
});
