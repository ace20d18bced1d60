import { useEffect, useRef, useState } from "react";

import { Button } from "../components/ui/button";
import { CheckBadge } from "../components/ui/check-badge";
import { ArrowUpRight, Check, Copy } from "../components/ui/icons";
import { Notice } from "../components/ui/notice";
import { closeWindow, countPhrase, failureText, formatCount, listPhrase, openInBrowser, type Pushed, type Source } from "../lib/api";

export function sentItems(pushed: Pushed, source: Source): string[] {
  const items: string[] = [];
  if (pushed.parts > 0) items.push(countPhrase(pushed.parts, "part", "parts"));
  if (pushed.sheets > 0) items.push(countPhrase(pushed.sheets, "sheet", "sheets"));
  if (pushed.pictures > 0) {
    items.push(`${formatCount(pushed.pictures)} ${pushed.pictures === 1 ? "room picture" : "room pictures"}`);
  }
  if (pushed.drawings > 0) items.push(countPhrase(pushed.drawings, "drawing", "drawings"));
  if (pushed.file_sent) items.push(source === "mozaik" ? "the job folder" : "the job file");
  return items;
}

export function sentSentence(items: string[]): string {
  const sent = items.length > 0 ? `Sent ${listPhrase(items)}.` : "Sent.";
  return `${sent} Review it in Kerfloom to finish the import.`;
}

// "Copied" shows for two seconds from the first press; a second press meanwhile
// does not stretch it.
function useCopied(): [boolean, () => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const show = () => {
    setCopied(true);
    if (timer.current) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, 2000);
  };
  return [copied, show];
}

export function PushedScreen({ pushed, source }: { pushed: Pushed; source: Source }) {
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState("");
  const [copied, showCopied] = useCopied();
  const { job } = pushed;

  async function copy() {
    setError("");
    try {
      await navigator.clipboard.writeText(pushed.review_url);
      showCopied();
    } catch {
      setError("Could not copy the link. Select it and press Ctrl+C.");
    }
  }

  async function finish() {
    setOpening(true);
    setError("");
    try {
      await openInBrowser(pushed.review_url);
      closeWindow();
    } catch (e) {
      setError(failureText(e, "Could not open Kerfloom."));
      setOpening(false);
    }
  }

  return (
    <div className="flex h-full flex-col px-7 pt-8 pb-7">
      <CheckBadge draw />
      <h1 className="mt-6 font-display text-display leading-[1.08] font-semibold tracking-[-0.02em] text-balance break-words">
        Pushed to {job.reference || job.name}
      </h1>
      {job.reference && <p className="truncate text-large text-ink-soft">{job.name}</p>}
      <p className="mt-6 rounded-card border border-rule bg-sheet px-4 py-3.5 text-lead">{sentSentence(sentItems(pushed, source))}</p>
      <div className="mt-3 rounded-card border border-rule bg-sheet px-4 py-3.5">
        <div className="flex items-center justify-between gap-3">
          <span className="text-small font-medium text-ink-soft">Link to finish the import</span>
          <Button size="sm" onClick={() => void copy()}>
            {copied ? <Check aria-hidden className="size-3.5" /> : <Copy aria-hidden className="size-3.5" />}
            <span aria-live="polite">{copied ? "Copied" : "Copy"}</span>
          </Button>
        </div>
        <p className="mt-2 text-small leading-[1.375] break-all select-all">{pushed.review_url}</p>
      </div>
      {pushed.link_error && <Notice className="mt-3">{pushed.link_error}</Notice>}
      {error && <Notice className="mt-3">{error}</Notice>}
      <div className="mt-auto flex gap-2.5 pt-6">
        <Button variant="dark" size="lg" className="flex-1" busy={opening} onClick={() => void finish()}>
          Finish the import
          {!opening && <ArrowUpRight aria-hidden className="size-4" />}
        </Button>
        <Button size="lg" onClick={closeWindow}>
          Done
        </Button>
      </div>
    </div>
  );
}
