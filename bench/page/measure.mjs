// Measures the page served at the address given: what its first screen transfers
// (gzip), and how long its first paint and the job screen take, beside a bare HTML
// file's first paint.
//   node measure.mjs PAGE_ADDRESS RUNS
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { gzipSync } from "node:zlib";

const web = path.resolve(import.meta.dirname, "../../web");
const { chromium } = createRequire(path.join(web, "package.json"))("playwright-core");

const [address, runsText = "15"] = process.argv.slice(2);
const runs = Number(runsText);
const flags = JSON.parse(readFileSync(path.join(web, "e2e/chromium-flags.json"), "utf8"));
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: flags });

function kindOf(url, contentType) {
  const name = new URL(url).pathname;
  if (name.endsWith(".css")) return "stylesheet";
  if (/\.(woff2?|ttf)$/.test(name)) return "fonts";
  if (/\.(png|ico|svg)$/.test(name)) return "pictures";
  if (name.endsWith(".js")) return "script";
  if (name.startsWith("/api/")) return "api";
  return contentType.includes("html") ? "document" : "other";
}

// The first screen's transfer, by kind; scripts split into the entry with what it
// preloads and the chunks fetched later on demand.
async function weigh() {
  const page = await browser.newPage({ viewport: { width: 480, height: 760 } });
  const preloaded = new Set();
  const sizes = {};
  const pending = [];
  page.on("response", (response) =>
    pending.push(
      response.body().then((body) => {
        let kind = kindOf(response.url(), response.headers()["content-type"] ?? "");
        if (kind === "script") kind = preloaded.has(new URL(response.url()).pathname) ? "entry script" : "chunks on demand";
        sizes[kind] = (sizes[kind] ?? 0) + gzipSync(body, { level: 9 }).length;
      }, () => {}),
    ),
  );
  const html = await (await fetch(address)).text();
  for (const [, src] of html.matchAll(/(?:src|href)="\.\/(assets\/[^"]+\.js)"/g)) preloaded.add("/" + src);
  await page.goto(address);
  await page.getByRole("button", { name: /^Push to/ }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(1500);
  await Promise.all(pending);
  await page.close();
  return sizes;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The first contentful paint as the page reports it, however late the report comes.
const firstPaint = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) =>
        new PerformanceObserver((list, observer) => {
          const entry = list.getEntriesByName("first-contentful-paint")[0];
          if (entry) observer.disconnect(), resolve(entry.startTime);
        }).observe({ type: "paint", buffered: true }),
      ),
  );

// Navigation start to the first paint and to the job screen painted, and where the
// time went: the document, the entry script (with the stylesheet, where that is a file
// of its own), the state.
async function jobScreenMs() {
  const page = await browser.newPage({ viewport: { width: 480, height: 760 } });
  await page.goto(address, { waitUntil: "commit" });
  // Checked inside the page on every frame, so no polling from outside adds to the figure.
  const painted = await page.waitForFunction(
    () => [...document.querySelectorAll("button")].some((b) => b.textContent.startsWith("Push to")) && performance.now(),
    null,
    { polling: "raf" },
  );
  const ms = await painted.jsonValue();
  const first = await firstPaint(page);
  const run = await page.evaluate(() => {
    const resources = performance.getEntriesByType("resource");
    const end = (test) => Math.max(0, ...resources.filter((r) => test(r.name)).map((r) => r.responseEnd));
    return {
      marks: {
        document: performance.getEntriesByType("navigation")[0].responseEnd,
        "entry script and stylesheet": end((n) => /\/assets\/(index|react|rolldown-runtime)-[^/]*\.(js|css)$/.test(n)),
        state: end((n) => n.includes("/api/state")),
      },
    };
  });
  await page.close();
  return { ms, first, ...run };
}

// A bare HTML file at the same address, with one line of text and nothing else to
// load: the first paint that a document alone gets.
const bareHtml = "<!doctype html><html lang=en><meta charset=utf-8><title>Push to Kerfloom</title><p>Kerfloom</p></html>";
async function bareMs() {
  const page = await browser.newPage({ viewport: { width: 480, height: 760 } });
  await page.route((url) => url.href === address, (route) => route.fulfill({ contentType: "text/html; charset=utf-8", body: bareHtml }));
  await page.goto(address, { waitUntil: "load" });
  const ms = await firstPaint(page);
  await page.close();
  return ms;
}

const sizes = await weigh();
const kb = (n) => (n / 1024).toFixed(1).padStart(7) + " KB";
console.log("== What the first screen loads (gzip -9 of each answer)");
for (const kind of ["entry script", "stylesheet", "fonts", "pictures", "document", "api", "chunks on demand"]) {
  if (sizes[kind]) console.log(`  ${kind.padEnd(18)} ${kb(sizes[kind])}`);
}
const entry = sizes["entry script"] ?? 0;
console.log(`  entry script goal  ${kb(120 * 1024)}   ${entry < 120 * 1024 ? "met" : "NOT met"}`);

// Warm both once, then alternate so that both see the same machine.
await jobScreenMs();
await bareMs();

const page = [];
const first = [];
const bare = [];
const marks = {};
for (let i = 0; i < runs; i++) {
  const run = await jobScreenMs();
  page.push(run.ms);
  first.push(run.first);
  for (const [name, at] of Object.entries(run.marks)) (marks[name] ??= []).push(at);
  bare.push(await bareMs());
}
const ratio = median(first) / median(bare);
const ms = (x) => `${x.toFixed(1).padStart(7)} ms`;
console.log(`== Navigation to painted, median of ${runs} runs`);
for (const [name, at] of Object.entries(marks)) console.log(`  ${(name + " in").padEnd(30)} ${ms(median(at))}`);
console.log(`  first paint                    ${ms(median(first))}`);
console.log(`  job screen                     ${ms(median(page))}      goal 80 ms: ${median(page) <= 80 ? "met" : "NOT met"}`);
console.log(`  bare HTML file's first paint   ${ms(median(bare))}`);
console.log(`  first paint ratio              ${ratio.toFixed(2).padStart(7)}         goal 1.5: ${ratio <= 1.5 ? "met" : "NOT met"}`);
await browser.close();
