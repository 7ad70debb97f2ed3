import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // A busy or small machine runs a worker a core and may take far longer per test than a quiet one.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
