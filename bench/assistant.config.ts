import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The assistant benchmark drives the real program like the end-to-end roads.
export default defineConfig({
  test: {
    root: fileURLToPath(new URL(".", import.meta.url)),
    include: ["assistant-turn.bench.ts"],
    environment: "node",
    globalSetup: ["../tests/e2e/global-setup.ts"],
    testTimeout: 300_000,
    hookTimeout: 120_000,
  },
});
