import { Button } from "../components/ui/button";
import { Refresh } from "../components/ui/icons";
import { Notice } from "../components/ui/notice";
import { closeWindow, type Source } from "../lib/api";

type Props = { source: Source; readError: string; refreshing: boolean; onRefresh: () => void };

export function EmptyScreen({ source, readError, refreshing, onRefresh }: Props) {
  const mozaik = source === "mozaik";
  const hint = mozaik
    ? "Open a job in Mozaik, then press Push to Kerfloom in the upper right of Mozaik's window."
    : "Open a job in Cabinet Vision, then press Push to Kerfloom again.";
  return (
    <div className="flex h-full flex-col px-7 pt-8 pb-7">
      <h1 className="font-display text-title leading-[1.25] font-semibold tracking-[-0.02em]">Nothing to push yet</h1>
      <Notice className="mt-4">{readError || hint}</Notice>
      <div className="mt-auto pt-6">
        {mozaik ? (
          <Button variant="dark" size="lg" className="w-full" onClick={closeWindow}>
            Done
          </Button>
        ) : (
          <Button size="lg" className="w-full" busy={refreshing} onClick={onRefresh}>
            {!refreshing && <Refresh aria-hidden className="size-4" />}
            Read Cabinet Vision again
          </Button>
        )}
      </div>
    </div>
  );
}
