import { describe, expect, it } from "vitest";

import css from "../index.css?raw";
import { cn } from "./cn";

// The sizes of the theme's type scale, which cn must tell from colours.
const sizes = [...css.matchAll(/--text-([\w-]+):/g)].map((m) => m[1]);

describe("cn keeps a size of the type scale beside a colour, and the caller's size wins", () => {
  it("reads the scale", () => expect(sizes.length).toBeGreaterThan(0));
  it.each(sizes)("text-%s", (size) => {
    expect(cn(`text-${size}`, "text-ink-soft")).toBe(`text-${size} text-ink-soft`);
    expect(cn("text-micro text-ink", `text-${size}`)).toBe(`text-ink text-${size}`);
  });
});
