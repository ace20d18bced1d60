/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import { defineConfig, type Plugin } from "vite";

const sha256 = async (text: string) =>
  `'sha256-${btoa(String.fromCharCode(...new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)))))}'`;

// The stylesheet goes into the document, so that the first screen paints as soon as
// the document is in. The page server's content security policy lets the document's
// own style and scripts apply by their hashes alone; the program carries the policy's
// sources for them (document.csp) into that header.
function documentStyleAndPolicy(): Plugin {
  return {
    name: "document-style-and-policy",
    enforce: "post",
    async generateBundle(_, bundle) {
      const index = bundle["index.html"];
      if (index?.type !== "asset") return this.error("the build wrote no index.html");
      const text = (source: string | Uint8Array) => (typeof source === "string" ? source : new TextDecoder().decode(source));
      let html = text(index.source);
      const link = html.match(/<link rel="stylesheet" crossorigin href="\.\/(assets\/[^"]+\.css)">/);
      const sheet = link ? bundle[link[1]] : undefined;
      if (!link || sheet?.type !== "asset") return this.error("the document links no stylesheet of the build");
      // The stylesheet names its files beside it, in assets/; the document names them from its own folder.
      const css = text(sheet.source).replaceAll(/url\(\.\/([^)]+)\)/g, "url(./assets/$1)");
      if (/url\((?!\.\/assets\/)/.test(css) || css.includes("</")) return this.error("the stylesheet cannot go into the document as it is");
      html = html.replace(link[0], () => `<style>${css}</style>`);
      delete bundle[link[1]];
      index.source = html;
      const hashes = async (tag: string) =>
        Promise.all([...html.matchAll(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, "g"))].map(([, text]) => sha256(text)));
      const policy = [
        `script-src 'self' ${(await hashes("script")).join(" ")}; `,
        `style-src 'self' ${(await hashes("style")).join(" ")}; `,
      ];
      this.emitFile({ type: "asset", fileName: "document.csp", source: policy.join("") });
    },
  };
}

// The program embeds dist/ and serves it from its own origin; every address in the
// built page is relative, so the page works from whatever origin serves the tree.
export default defineConfig({
  plugins: [tailwindcss(), documentStyleAndPolicy()],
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
