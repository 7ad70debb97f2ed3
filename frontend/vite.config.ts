import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { art } from "./art/raster.mjs";

// The built folder is embedded whole into the program, so every asset keeps a
// content-hashed name and nothing is fetched from outside the page's origin.
export default defineConfig({
  plugins: [react(), art()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  worker: { format: "es" },
});
