import { defineConfig } from "vitest/config";
import { art } from "./art/raster.mjs";

export default defineConfig({
  plugins: [art()],
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // A busy or small machine runs a worker a core and may take far longer per test than a quiet one.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
