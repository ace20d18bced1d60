import type { InputHTMLAttributes } from "react";

import { cn } from "../../lib/cn";

// The border, background and focus ring that every text field shares.
export const fieldLook = cn(
  "w-full rounded-[10px] border border-rule-strong bg-sheet text-ink placeholder:text-ink-faint",
  "outline-none transition-[border-color,box-shadow] duration-150 focus:border-brand focus:ring-2 focus:ring-brand/20",
);

export function TextInput({ className, ...props }: InputHTMLAttributes<HTMLInputElement>) {
  return <input className={cn(fieldLook, "h-10 px-3 text-body", className)} {...props} />;
}
