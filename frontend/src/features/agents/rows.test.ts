import { describe, expect, it } from 'vitest';
import type { Agent, AgentsReport, TokenCounts } from '../../ipc';
import { artOf, bulkySentence, cardMeta, dayBars, modelRows, projectRows, readAgainTitle, statusLine, tokenSplit, usageAgents } from './rows';

const tokens = (input: number, output: number, cacheRead = 0, cacheWrite = 0, thinking = 0): TokenCounts =>
  ({ input, output, cacheRead, cacheWrite, thinking });

const agent = (over: Partial<Agent> = {}): Agent => ({
  id: 'claude-code', name: 'Claude Code', bytes: 1000, files: 12, spare: 0, places: [], lastUsed: null, appPath: null, usage: null, ...over,
});

const report = (agents: Agent[], spare = 0): AgentsReport =>
  ({ agents, bytes: agents.reduce((s, a) => s + a.bytes, 0), spare, scannedAt: 0 });

describe('statusLine', () => {
  it.each([
    [{ report: null, reading: true, progress: null, error: null }, 'Looking for coding agents…'],
    [{ report: null, reading: true, progress: { agent: 'Codex', filesDone: 9, filesTotal: 12 }, error: null }, 'Reading Codex, 9 of 12 sessions…'],
    [{ report: report([agent()]), reading: false, progress: null, error: null }, '1 KB across 1 agent'],
    [{ report: report([agent(), agent({ id: 'codex' })], 500), reading: true, progress: null, error: null }, '2 KB across 2 agents · 500 B is cache'],
    [{ report: report([]), reading: false, progress: null, error: null }, 'No coding agents found on this computer.'],
    [{ report: report([agent()]), reading: false, progress: null, error: 'Quindle could not read the agent folders: x' }, 'Quindle could not read the agent folders: x'],
  ])('%#', (input, text) => {
    expect(statusLine(input)).toBe(text);
  });
});

describe('card texts', () => {
  it.each([
    [agent(), '12 files'],
    [agent({ lastUsed: 1_000_000 - 3 * 86_400_000 }), '12 files · used 3 days ago'],
    [agent({ usage: { sessions: 4, replies: 9, tokens: tokens(0, 0), byDay: [], byModel: [], byProject: [], lastReply: null } }), '12 files · 4 sessions'],
    [agent({ files: 1, usage: { sessions: 1, replies: 1, tokens: tokens(0, 0), byDay: [], byModel: [], byProject: [], lastReply: null } }), '1 file · 1 session'],
  ])('%#', (a, text) => {
    expect(cardMeta(a, 1_000_000)).toBe(text);
  });

  it('names the bulky places in one sentence, the same words for one or several', () => {
    const place = (label: string, bulky: boolean) => ({ label, path: `/x/${label}`, bytes: 1, files: 1, spare: false, bulky });
    expect(bulkySentence([place('a', false)])).toBeNull();
    expect(bulkySentence([place('VM_BUNDLES', true)])).toBe(
      'VM_BUNDLES can be rebuilt, but Quindle cannot tell from the outside whether it is in use, so it is not called clearable here.');
    expect(bulkySentence([place('VM_BUNDLES', true), place('b', false), place('simulator-builds', true)])).toMatch(/^VM_BUNDLES and simulator-builds can be rebuilt, /);
  });

  it.each([['claude-code', 'agents'], ['claude-desktop', 'agents'], ['codex', 'threats'], ['copilot', 'threats'], ['cursor', 'storage']])(
    '%s uses the %s illustration', (id, art) => expect(artOf(id)).toBe(art));

  it('says when the folders were last read', () => {
    expect(readAgainTitle(null, 0)).toBe('Read the agent folders again');
    expect(readAgainTitle(1_000, 1_000 + 2 * 3_600_000)).toBe('Last read 2 hours ago');
  });
});

describe('usage', () => {
  it('splits the four kinds in bar order and leaves out the empty ones', () => {
    expect(tokenSplit(tokens(0, 0, 0, 0, 50))).toEqual([]);
    const split = tokenSplit(tokens(10, 30, 60, 0, 999));
    expect(split.map((s) => s.label)).toEqual(['Cache read', 'Output', 'Input']);
    expect(split.map((s) => s.share)).toEqual([0.6, 0.3, 0.1]);
  });

  it('draws the last 30 days oldest on the left, each at least 2 % tall', () => {
    // Oldest first, as the native side sends them; the newest day had no output.
    const byDay = Array.from({ length: 40 }, (_, i) => ({ day: `d${i}`, replies: i, tokens: tokens(0, i === 39 ? 0 : i * 10) }));
    const bars = dayBars(byDay);
    expect(bars).toHaveLength(30);
    expect(bars[0].day).toBe('d10');
    expect(bars[29].day).toBe('d39');
    expect(bars[28].height).toBe(100);
    expect(bars[29].height).toBe(2);
    expect(bars[1].title).toBe('d11 · 110 out · 11 replies');
    expect(dayBars(byDay.slice(0, 3)).map((b) => b.day)).toEqual(['d0', 'd1', 'd2']);
  });

  it('names projects from the home folder, cut in the middle, the first 12 only', () => {
    const byProject = Array.from({ length: 14 }, (_, i) => ({
      path: i === 0 ? `/home/me/${'x'.repeat(80)}` : `/home/me/p${i}`, sessions: 1, replies: 14 - i, tokens: tokens(0, 14 - i, 100),
    }));
    const a = agent({ usage: { sessions: 14, replies: 1, tokens: tokens(0, 0), byDay: [], byModel: [], byProject, lastReply: null } });
    const rows = projectRows(a, '/home/me');
    expect(rows).toHaveLength(12);
    expect(Array.from(rows[0].name)).toHaveLength(52);
    expect(rows[0].name.startsWith('~/xxx')).toBe(true);
    expect(rows[1].name).toBe('~/p1');
    expect(rows[0].share).toBe(1);
    expect(rows[1].meterLabel).toBe('~/p1, 113 tokens');
  });

  it('lists only agents with usage', () => {
    const used = agent({ id: 'codex', usage: { sessions: 1, replies: 1, tokens: tokens(1, 1), byDay: [], byModel: [{ model: 'm', replies: 1, tokens: tokens(1, 1) }], byProject: [], lastReply: null } });
    expect(usageAgents(report([agent(), used])).map((a) => a.id)).toEqual(['codex']);
    expect(usageAgents(null)).toEqual([]);
    expect(modelRows(used)[0]).toMatchObject({ name: 'm', replies: 1, output: 1 });
  });
});
