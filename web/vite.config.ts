/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

// The program embeds dist/ and serves it from its own origin; every address in the
// built page is relative, so the page works from whatever origin serves the tree.
export default defineConfig({
  plugins: [tailwindcss()],
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        // React in a module of its own, which the document preloads beside the entry.
        manualChunks(id) {
          return /node_modules[\\/](react|react-dom|scheduler)[\\/]/.test(id) ? "react" : undefined;
        },
      },
      // React's "use client" markers mean nothing in a page without a server side.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
    },
  },
  test: {
    environment: "jsdom",
    // The page reads its token from its own address once, at start.
    environmentOptions: { jsdom: { url: "http://127.0.0.1:8123/?t=0123abcd" } },
    include: ["src/**/*.test.{ts,tsx}"],
    // The theme's text, which a test reads raw; no other style is processed.
    css: { include: [/index\.css/] },
  },
});
