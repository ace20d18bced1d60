import { defineConfig } from "vitest/config";

// The browser flows: one real server at a time, in the order the file tells them.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.test.ts"],
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 240_000,
    // Every answer goes through Wine's WinHTTP to the stand-in and back.
    expect: { poll: { timeout: 15_000 } },
  },
});
