import { useEffect, useRef, useState } from "react";

import { Button } from "../components/ui/button";
import { Dots } from "../components/ui/icons";

export function MoreMenu({ onDisconnect }: { onDisconnect: () => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const press = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", press);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", press);
      document.removeEventListener("keydown", key);
    };
  }, [open]);

  return (
    <div ref={box} className="relative">
      <Button
        variant="quiet"
        size="sm"
        className="size-8 px-0"
        aria-label="More"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Dots aria-hidden className="size-[18px]" />
      </Button>
      {open && (
        <div
          role="menu"
          className="absolute top-9 right-0 z-30 w-56 rounded-xl border border-rule bg-sheet p-1 shadow-[0_12px_32px_-12px_rgb(28_31_26/0.35)]"
        >
          <button
            type="button"
            role="menuitem"
            autoFocus
            className="w-full rounded-lg px-3 py-2 text-left text-control text-warn outline-none hover:bg-warn-wash focus-visible:bg-warn-wash"
            onClick={() => {
              setOpen(false);
              onDisconnect();
            }}
          >
            Disconnect this PC
          </button>
        </div>
      )}
    </div>
  );
}
