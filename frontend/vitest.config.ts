import { defineConfig } from "vitest/config";
import { art } from "./art/raster.mjs";

export default defineConfig({
  plugins: [art()],
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // Style sheets load as their text (the contrast test reads the colour tokens); none is applied in a test.
    css: { include: [/\/styles\/[a-z]+\.css/] },
    // A worker for each core this process may use (Vitest counts them with os.availableParallelism(), which
    // taskset narrows); nothing else runs beside the suite.
    maxWorkers: "100%",
    // A busy or small machine runs a worker a core and may take far longer per test than a quiet one.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
