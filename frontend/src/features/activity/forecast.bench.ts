// The storage forecast over 30 days of readings every 10 minutes (4,320 samples); the target is under 5 ms.
import { bench } from 'vitest';
import type { FreeSpaceReading } from '../../ipc';
import { forecastOf } from './forecast';

const NOW = 1_800_000_000;
const samples: FreeSpaceReading[] = [];
for (let at = NOW - 30 * 86_400, i = 0; at < NOW; at += 600, i++)
  samples.push({ at, free: 300e9 - i * 1.4e6 + Math.sin(i / 9) * 2e9, total: 1e12 });

bench('forecast of 30 days every 10 minutes', () => {
  forecastOf(samples, NOW);
});
