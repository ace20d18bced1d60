import { useState } from "react";

import { Button } from "../components/ui/button";
import { ArrowRight } from "../components/ui/icons";
import { Notice } from "../components/ui/notice";
import { StepList } from "../components/ui/step-list";
import { fieldLook } from "../components/ui/text-input";
import { connectAccount, failureText, type State } from "../lib/api";
import { cn } from "../lib/cn";

const steps = ["In Kerfloom open Settings, then Cabinet Vision.", "Press Create connection code and copy it.", "Paste it below."];

export function ConnectScreen({ onState }: { onState: (state: State) => void }) {
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  async function connect() {
    setBusy(true);
    setError("");
    try {
      onState(await connectAccount(code));
    } catch (e) {
      setError(failureText(e));
    }
    setBusy(false);
  }

  return (
    <form
      className="flex h-full flex-col px-7 pt-10 pb-7"
      onSubmit={(e) => {
        e.preventDefault();
        if (code.trim() && !busy) void connect();
      }}
    >
      <h1 className="font-display text-display leading-[1.05] font-semibold tracking-[-0.02em]">
        Connect this PC
        <br />
        to Kerfloom
      </h1>
      <StepList steps={steps} className="mt-7" />
      <label htmlFor="code" className="mt-7 text-small font-medium text-ink">
        Connection code
      </label>
      <textarea
        id="code"
        rows={4}
        spellCheck={false}
        autoFocus
        placeholder="klpush1."
        value={code}
        onChange={(e) => setCode(e.target.value)}
        className={cn(fieldLook, "mt-1.5 resize-none px-3 py-2.5 text-small leading-[1.625] break-all")}
      />
      {error && <Notice className="mt-3">{error}</Notice>}
      <div className="mt-auto pt-6">
        <Button type="submit" variant="primary" size="lg" className="w-full" busy={busy} disabled={!code.trim()}>
          Connect
          {!busy && <ArrowRight aria-hidden className="size-4" />}
        </Button>
      </div>
    </form>
  );
}
