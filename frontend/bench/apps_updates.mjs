// apps_updates through the test host with FEEDS applications in ~/Applications whose update feeds are served by a
// loopback HTTPS server (a CA made for the run, trusted through QUINDLE_TEST_CA); STALL of the feeds never answer.
// The target: about 8 s in all (each feed's limit), however many stall. Prints the wall time of each run.
//   node bench/apps_updates.mjs TESTHOST [--feeds N] [--stall N] [--runs N]
import { execFileSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';
import { hostCall, startHost } from '../e2e/lib/testhost.mjs';

const arg = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const binary = process.argv[2];
const feeds = arg('--feeds', 100);
const stall = arg('--stall', 10);
const runs = arg('--runs', 3);
if (!binary) {
  console.error('usage: node bench/apps_updates.mjs TESTHOST [--feeds N] [--stall N] [--runs N]');
  process.exit(2);
}

// A CA and a certificate for 127.0.0.1 signed by it, made with the openssl command.
function certificates(folder) {
  const run = (...args) => execFileSync('/usr/bin/openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const at = (name) => join(folder, name);
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Quindle bench CA',
    '-keyout', at('ca.key'), '-out', at('ca.pem'));
  run('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', at('server.key'),
    '-out', at('server.csr'));
  writeFileSync(at('ext.cnf'), 'subjectAltName=IP:127.0.0.1\n');
  run('x509', '-req', '-in', at('server.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', at('ext.cnf'), '-out', at('server.pem'));
  return { ca: at('ca.pem'), key: readFileSync(at('server.key')), cert: readFileSync(at('server.pem')) };
}

const appcast = (i) => `<?xml version="1.0"?><rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>
<item><title>2.0</title><sparkle:version>2.0</sparkle:version>
<enclosure url="https://127.0.0.1/app${i}-2.0.zip" sparkle:version="2.0" length="1"/></item></channel></rss>`;

const plist = (i, port) => `<?xml version="1.0"?><plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.bench${i}</string><key>CFBundleName</key><string>Bench ${i}</string>
<key>CFBundleShortVersionString</key><string>1.0</string>
<key>SUFeedURL</key><string>https://127.0.0.1:${port}/feed/${i}</string></dict></plist>`;

const held = [];
let server;
const host = await startHost(binary, '', {}, {
  prefix: 'quindle-updates-bench-',
  prepare: async ({ root, home }) => {
    const certs = certificates(root);
    server = createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
      const i = Number(req.url.split('/').pop());
      if (i < stall) {
        held.push(res);  // never answered
        return;
      }
      res.writeHead(200, { 'Content-Type': 'application/rss+xml' });
      res.end(appcast(i));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const { port } = server.address();
    for (let i = 0; i < feeds; i++) {
      const contents = join(home, 'Applications', `Bench${i}.app`, 'Contents');
      await mkdir(join(contents, 'MacOS'), { recursive: true });
      await writeFile(join(contents, 'Info.plist'), plist(i, port));
      await writeFile(join(contents, 'MacOS', `Bench${i}`), '#!/bin/sh\n', { mode: 0o755 });
    }
    return { QUINDLE_TEST_CA: certs.ca };
  },
});
const times = [];
const listing = [];
let found = 0;
try {
  for (let run = 0; run < runs; run++) {
    const l0 = Date.now();
    await hostCall(host.info, 'apps_list');
    listing.push(Date.now() - l0);
    const t0 = Date.now();
    const { status, body } = await hostCall(host.info, 'apps_updates');
    times.push(Date.now() - t0);
    if (status !== 200 || !Array.isArray(body)) throw new Error(`apps_updates answered ${status}: ${JSON.stringify(body)}`);
    found = body.filter((u) => String(u.bundleId).startsWith('com.example.bench')).length;
    for (const res of held.splice(0)) res.destroy();
  }
} finally {
  for (const res of held.splice(0)) res.destroy();
  server.close();
  await host.stop();
}
const median = [...times].sort((a, b) => a - b)[Math.floor((times.length - 1) / 2)];
console.log(`apps_updates: ${feeds} loopback feeds, ${stall} stalling: ${times.join(' ')} ms (median ${median}, target about 8000); updates found ${found} of ${feeds - stall}; apps_list alone ${listing.join(' ')} ms`);
