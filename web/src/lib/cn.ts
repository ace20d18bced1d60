import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

// The theme's type scale (index.css), so that a caller's text size replaces the control's
// instead of being taken for a colour.
const twMerge = extendTailwindMerge({
  extend: { theme: { text: ["micro", "tiny", "fine", "small", "control", "body", "lead", "large", "heading", "title", "display"] } },
});

export function cn(...inputs: ClassValue[]) {
  return twMerge(clsx(inputs));
}
