import { Button } from "../components/ui/button";
import { CheckBadge } from "../components/ui/check-badge";
import { StepList } from "../components/ui/step-list";
import { closeWindow, listPhrase } from "../lib/api";

export function installedSteps(installed: string[]): { heading: string; steps: string[] } {
  const releases = installed.filter((name) => name !== "Mozaik");
  const mozaik = installed.includes("Mozaik");
  const steps: string[] = [];
  if (releases.length > 0) {
    steps.push("Close Cabinet Vision and open it again.", "Open a job and go to its reports.", "Press Push to Kerfloom in the sidebar.");
  }
  if (mozaik) {
    steps.push(
      releases.length > 0 ? "For Mozaik, open a job in Mozaik." : "Open a job in Mozaik.",
      "Press Push to Kerfloom in the upper right of Mozaik's window.",
      "Choose the Kerfloom job and press Push.",
    );
  }
  const heading = releases.length > 0 ? `The button is in Cabinet Vision ${listPhrase(releases)}` : "The button is on Mozaik's window";
  return { heading, steps };
}

type Props = { installed: string[]; connected: boolean; onConnect: () => void };

export function InstalledNotice({ installed, connected, onConnect }: Props) {
  const { heading, steps } = installedSteps(installed);
  return (
    <div className="flex h-full flex-col px-7 pt-8 pb-7">
      <CheckBadge />
      <h1 className="mt-6 font-display text-display leading-[1.08] font-semibold tracking-[-0.02em] text-balance">{heading}</h1>
      <StepList steps={steps} className="mt-7" />
      <div className="mt-auto pt-6">
        {connected ? (
          <Button variant="dark" size="lg" className="w-full" onClick={closeWindow}>
            Done
          </Button>
        ) : (
          <Button variant="primary" size="lg" className="w-full" onClick={onConnect}>
            Connect to Kerfloom
          </Button>
        )}
      </div>
    </div>
  );
}
