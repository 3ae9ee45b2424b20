import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The mirror's first pass at start against the real host program's SQLite.
export default defineConfig({
  test: {
    root: fileURLToPath(new URL(".", import.meta.url)),
    include: ["startup-pass.bench.ts"],
    environment: "node",
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
});
