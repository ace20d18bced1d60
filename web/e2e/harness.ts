// What the browser flows run against: the stand-in Kerfloom service, the real
// KLPush.exe --serve under Wine in a prefix of its own, and Debian's Chromium.
import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";

import { chromium, type BrowserContext } from "playwright-core";

export const repo = path.resolve(import.meta.dirname, "../..");
const build = path.join(repo, "build/windows");
const klpush = path.join(build, "src/klpush/KLPush.exe");
const fixture = path.join(build, "tests/support/mozaik/mozaik-fixture.exe");
const wineRun = path.join(repo, "cmake/wine-run");
const work = path.join(repo, "build/page-e2e");
const prefix = path.join(work, "wine");
const wineEnv = { ...process.env, WINEPREFIX: prefix };

// What keeps a test browser to itself: no GPU, no QUIC, nothing fetched in the background.
export const chromiumFlags: string[] = JSON.parse(fs.readFileSync(path.join(import.meta.dirname, "chromium-flags.json"), "utf8"));

// Each run writes its pictures under build/; `scripts/test-web --screens` writes them into
// docs/screens, so that a test run leaves the checkout as it was.
export const screens = process.env.KL_SCREENS ?? path.join(work, "screens");
export const failures = path.join(work, "failures");
export const windowSize = { width: 480, height: 760 };

const winPath = (p: string) => "Z:" + p.replaceAll("/", "\\");

// The first line a child writes, or an error naming what it wrote to its error stream.
function firstLine(child: ChildProcess, what: string, seconds: number): Promise<string> {
  return new Promise((resolve, reject) => {
    let errors = "";
    child.stderr?.on("data", (d) => (errors += d));
    const timer = setTimeout(() => reject(new Error(`${what} wrote nothing in ${seconds} s: ${errors}`)), seconds * 1000);
    createInterface({ input: child.stdout! }).once("line", (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended with ${code}: ${errors}`));
    });
  });
}

export type Service = {
  api: string;
  app: string;
  key: string;
  code: string;
  dev: <T = unknown>(route: string, body?: unknown) => Promise<T>;
  stop: () => void;
};

export async function startService(): Promise<Service> {
  const child = spawn(path.join(repo, "tools/kerfloom-dev/kerfloom-dev"), [], { stdio: ["ignore", "pipe", "pipe"] });
  const first = JSON.parse(await firstLine(child, "the stand-in service", 20));
  const dev = async <T>(route: string, body?: unknown): Promise<T> => {
    const res = await fetch(first.api + route, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    return (await res.json()) as T;
  };
  return { ...first, dev, stop: () => child.kill() };
}

// The prefix is made once and kept; what a run saved in it is wiped before the next.
// Opening an address under Wine goes to the machine's browser unless Wine is told
// that its browser is `true`, which opens nothing.
export function prepareWine(): string {
  fs.rmSync(failures, { recursive: true, force: true });
  fs.mkdirSync(failures, { recursive: true });
  execFileSync(wineRun, ["--up"], { env: wineEnv, stdio: "ignore" });
  for (const value of ["Browsers", "Mailers"]) {
    execFileSync(wineRun, ["reg", "add", "HKCU\\Software\\Wine\\WineBrowser", "/v", value, "/d", "true", "/f"], {
      env: wineEnv,
      stdio: "ignore",
    });
  }
  for (const users of fs.readdirSync(path.join(prefix, "drive_c/users"))) {
    fs.rmSync(path.join(prefix, "drive_c/users", users, "AppData/Roaming/Kerfloom"), { recursive: true, force: true });
  }
  const mozaik = path.join(work, "Mozaik");
  fs.rmSync(mozaik, { recursive: true, force: true });
  execFileSync(wineRun, [fixture, winPath(mozaik)], { env: wineEnv, stdio: "ignore" });
  return mozaik;
}

export function stopWine() {
  execFileSync(wineRun, ["--down"], { env: wineEnv, stdio: "ignore" });
}

export type Served = { address: string; stop: () => void };

// KLPush.exe --serve with the given flags; `mozaikRoot` empty leaves Mozaik unfound.
export async function serve(flags: string[], mozaikRoot: string): Promise<Served> {
  const env: NodeJS.ProcessEnv = { ...wineEnv };
  if (mozaikRoot) env.KERFLOOM_MOZAIK_ROOT = winPath(mozaikRoot);
  else env.KERFLOOM_MOZAIK_ROOT = winPath(path.join(work, "no Mozaik here"));
  const child = spawn(wineRun, [klpush, "--serve", ...flags], { env, stdio: ["ignore", "pipe", "pipe"] });
  const address = await firstLine(child, "KLPush.exe --serve", 60);
  return { address, stop: () => child.kill() };
}

export const mozaikJob = (root: string, name: string) => `${winPath(root)}\\Jobs\\${name}`;

export async function openBrowser(): Promise<BrowserContext> {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "kl-page-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: chromiumFlags,
    viewport: windowSize,
    locale: "en-US",
    timezoneId: "America/Chicago",
  });
  context.on("close", () => {
    try {
      fs.rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    } catch {
      // Chromium's last writes may still land as it goes; what is left then stays in the temp folder.
    }
  });
  return context;
}
