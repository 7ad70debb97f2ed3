// Turns the drawings in art/ into the page's raster images: `import url from '…/junk.svg?webp'` (or `?png`) gives
// the address of a content-hashed asset the build renders with Debian's rsvg-convert (and ImageMagick for WebP).
// The size is the drawing's own width and height. Outside a build (dev server, Vitest) the drawing itself is
// served as a data address, so neither needs the tools.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { basename, dirname, resolve } from 'node:path';

const RSVG = '/usr/bin/rsvg-convert';
const CONVERT = '/usr/bin/convert';
const PREFIX = '\0quindle-art:';
const FORMATS = ['webp', 'png'];
const FACES = ['@fontsource-variable/inter', '@fontsource-variable/fraunces', '@fontsource-variable/sora'];

function run(tool, args, input) {
  try {
    return execFileSync(tool, args, { input, maxBuffer: 64 << 20, stdio: ['pipe', 'pipe', 'pipe'] });
  } catch (error) {
    const code = error?.code;
    if (code === 'ENOENT') throw new Error(`${tool} is missing: run scripts/deps.sh`);
    throw new Error(`${tool} failed: ${String(error?.stderr ?? error)}`);
  }
}

export function render(svg, format) {
  const png = run(RSVG, ['--format=png', svg]);
  if (format === 'png') return png;
  // Lossless: the drawings are flat colour, and lossy WebP smears their edges for little gain.
  return run(CONVERT, ['png:-', '-define', 'webp:lossless=true', '-define', 'webp:method=6', 'webp:-'], png);
}

/** @returns {import('vite').Plugin} */
export function art() {
  let build = false;
  let root = '.';
  return {
    name: 'quindle-art',
    enforce: 'pre',
    configResolved(config) {
      build = config.command === 'build' && !process.env.VITEST;
      root = config.root;
    },
    // The faces travel inside the program, so their licence (SIL Open Font License) travels beside them.
    generateBundle() {
      for (const face of FACES) {
        const source = readFileSync(resolve(root, 'node_modules', face, 'LICENSE'));
        this.emitFile({ type: 'asset', name: `${basename(face)}-LICENSE.txt`, source });
      }
    },
    async resolveId(source, importer) {
      const [path, query] = source.split('?');
      if (!path.endsWith('.svg') || !FORMATS.includes(query) || !importer) return null;
      return `${PREFIX}${resolve(dirname(importer), path)}?${query}`;
    },
    load(id) {
      if (!id.startsWith(PREFIX)) return null;
      const [path, format] = id.slice(PREFIX.length).split('?');
      this.addWatchFile(path);
      if (!build) {
        return `export default ${JSON.stringify(`data:image/svg+xml;base64,${readFileSync(path).toString('base64')}`)};`;
      }
      const ref = this.emitFile({ type: 'asset', name: `${basename(path, '.svg')}.${format}`, source: render(path, format) });
      return `export default import.meta.ROLLUP_FILE_URL_${ref};`;
    },
  };
}
