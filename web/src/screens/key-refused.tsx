import { Button } from "../components/ui/button";
import { Notice } from "../components/ui/notice";

// Kerfloom refused this PC's key: the one way on is a new connection code.
export function KeyRefused({ sentence, onConnectAgain }: { sentence: string; onConnectAgain: () => void }) {
  return (
    <div className="mt-3 flex shrink-0 flex-col gap-2">
      <Notice>{sentence}</Notice>
      <Button variant="dark" onClick={onConnectAgain}>
        Connect again
      </Button>
    </div>
  );
}
