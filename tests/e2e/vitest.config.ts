import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The end-to-end roads drive the real executable in a real window; they share
// one Xvfb display and run one file at a time.
export default defineConfig({
  test: {
    root: fileURLToPath(new URL(".", import.meta.url)),
    include: ["**/*.test.ts"],
    environment: "node",
    globalSetup: ["./global-setup.ts"],
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 60_000,
    teardownTimeout: 20_000,
  },
});
