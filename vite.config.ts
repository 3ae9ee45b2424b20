import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

// The built files become the executable's asset table: the page, one entry
// script, one style sheet, the two on-demand chunks and the root images.
// Every generated file is "index-<hash>" so the table's names stay stable in
// form; base36 keeps the hash to letters and digits.
export default defineConfig({
  root: "web",
  publicDir: "public",
  // Keep caches beside the one node_modules at the repository root.
  cacheDir: "../node_modules/.vite",
  plugins: [tailwindcss()],
  oxc: {
    jsx: { runtime: "automatic", importSource: "react" },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
        hashCharacters: "base36",
      },
    },
  },
  test: {
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["dist/**", "node_modules/**"],
    environment: "jsdom",
  },
});
