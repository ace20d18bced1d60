import type { ReactNode } from "react";

import logo from "../../assets/kl_logo.png";

type Props = { account?: string; menu?: ReactNode; children: ReactNode };

export function PageFrame({ account, menu, children }: Props) {
  return (
    <div className="relative flex h-full flex-col">
      <div aria-hidden className="grid-corner" />
      <header className="relative z-20 flex h-14 shrink-0 items-center gap-2.5 px-5">
        <img src={logo} alt="" width={28} height={28} className="size-7 shrink-0 rounded-full" />
        <span className="min-w-0 flex-1 truncate text-control font-medium text-ink-soft">{account || "Kerfloom"}</span>
        {menu}
      </header>
      <main className="relative z-10 min-h-0 flex-1">{children}</main>
    </div>
  );
}
