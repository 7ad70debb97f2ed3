// Builds the painters' bench page (bench/paint.mjs passes the output folder).
import { defineConfig } from 'vite';

export default defineConfig({ root: __dirname, base: '/', build: { emptyOutDir: true, assetsInlineLimit: 0, target: 'es2022' } });
