// Writes the native answers the mock engine's duplicate and similar handlers are compared with
// (src/features/clutter/testdata/native_answers.json): `node e2e/capture_clutter.mjs build/bin/quindle-testhost`.
import { execFileSync } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostCall, startHost } from './lib/testhost.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const host = await startHost(process.argv[2], join(here, '..', 'dist'), {
  'Movies/a.mov': { bytes: 2_000_000, ageDays: 30 }, 'Movies/b.mov': { bytes: 2_000_000, ageDays: 3 }, 'Pictures/.keep': 0,
});
try {
  const im = '/usr/bin/convert-im6.q16';
  execFileSync(im, ['-size', '640x480', '-seed', '3', 'plasma:fractal', join(host.home, 'Pictures/one.jpg')]);
  execFileSync(im, [join(host.home, 'Pictures/one.jpg'), '-quality', '60', join(host.home, 'Pictures/one copy.jpg')]);
  await hostCall(host.info, 'scan_start', JSON.stringify({ target: { kind: 'home' }, onEvent: '__CHANNEL__:1' }));
  let summary;
  for (let i = 0; i < 100 && (summary = await hostCall(host.info, 'tree_summary')).status !== 200; i++)
    await new Promise((r) => setTimeout(r, 100));
  const dupes = await hostCall(host.info, 'dupes_start', JSON.stringify({ root: summary.body.root, onEvent: '__CHANNEL__:2' }));
  const similar = await hostCall(host.info, 'similar_start', JSON.stringify({ onEvent: '__CHANNEL__:3' }));
  const thumb = await hostCall(host.info, 'image_thumb', JSON.stringify({ path: join(host.home, 'Pictures/one.jpg') }));
  const answers = {
    dupes_start: dupes.body,
    similar_start: similar.body,
    image_thumb: `${thumb.body.slice(0, 40)}…`,
  };
  await writeFile(join(here, '..', 'src/features/clutter/testdata/native_answers.json'), `${JSON.stringify(answers, null, 2)}\n`);
} finally {
  await host.stop();
}
