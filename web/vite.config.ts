import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

// The program embeds dist/ and serves it from its own origin, so every address
// in the built page is relative to the root.
export default defineConfig({
  plugins: [tailwindcss()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rolldownOptions: {
      // React's "use client" markers mean nothing in a page without a server side.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
    },
  },
});
