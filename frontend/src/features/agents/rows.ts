// The Coding Agents page's decisions, free of React and of the client: status line, card texts, shares, the
// token split, the by-day bars and the usage rows.
import type { Agent, AgentDayUsage, AgentPlace, AgentsMessage, AgentsReport, TokenCounts } from '../../ipc';
import { formatAge, formatBytes, formatCompact, formatCount, formatCountNoun, homeRelative, middleEllipsis } from '../../format';
import { FILE_MANAGER } from '../../ui/file_manager';

/** A reading is reused for five minutes. */
export const REUSE_MS = 300_000;
export const READ_FAILED = 'Quindle could not read the agent folders.';

export type Art = 'agents' | 'threats' | 'storage';
export const artOf = (id: string): Art =>
  id.startsWith('claude') ? 'agents' : id === 'codex' || id === 'copilot' ? 'threats' : 'storage';

export const shareOf = (part: number, whole: number): number => (whole > 0 ? Math.min(1, Math.max(0, part / whole)) : 0);
export const wholePercent = (part: number, whole: number): string => `${Math.round(shareOf(part, whole) * 100)}%`;

export interface StatusInput {
  report: AgentsReport | null;
  reading: boolean;
  progress: AgentsMessage | null;
  error: string | null;
}

export function statusLine({ report, reading, progress, error }: StatusInput): string {
  if (error) return error;
  if (reading && !report) {
    return progress
      ? `Reading ${progress.agent}, ${formatCount(progress.filesDone)} of ${formatCount(progress.filesTotal)} sessions…`
      : 'Looking for coding agents…';
  }
  if (report && report.agents.length > 0) {
    const n = report.agents.length;
    const spare = report.spare > 0 ? ` · ${formatBytes(report.spare)} is cache` : '';
    return `${formatBytes(report.bytes)} across ${formatCount(n)} ${n === 1 ? 'agent' : 'agents'}${spare}`;
  }
  return 'No coding agents found on this computer.';
}

const lowerFirst = (text: string): string => text.charAt(0).toLowerCase() + text.slice(1);

/** "{n files} · used {time ago} · {n sessions}", the parts after the count only when known. */
export function cardMeta(agent: Agent, nowMs: number): string {
  let text = formatCountNoun(agent.files, 'file');
  if (agent.lastUsed !== null) text += ` · used ${lowerFirst(formatAge(agent.lastUsed / 1000, nowMs / 1000))}`;
  if (agent.usage) text += ` · ${formatCountNoun(agent.usage.sessions, 'session')}`;
  return text;
}

export function bulkySentence(places: readonly AgentPlace[]): string | null {
  const labels = places.filter((p) => p.bulky).map((p) => p.label);
  if (labels.length === 0) return null;
  return `${labels.join(' and ')} can be rebuilt, but Quindle cannot tell from the outside whether it is in use, so it is not called clearable here.`;
}

export const usageAgents = (report: AgentsReport | null): Agent[] => report?.agents.filter((a) => a.usage !== null) ?? [];

export type TokenKind = 'cacheRead' | 'cacheWrite' | 'output' | 'input';
export interface Segment {
  kind: TokenKind;
  label: string;
  value: number;
  share: number;
}
const SPLIT: readonly [TokenKind, string][] = [
  ['cacheRead', 'Cache read'], ['cacheWrite', 'Cache written'], ['output', 'Output'], ['input', 'Input'],
];

/** The four kinds with tokens, in the bar's order, each with its share of the four; empty when all are 0. */
export function tokenSplit(tokens: TokenCounts): Segment[] {
  const total = tokens.input + tokens.output + tokens.cacheRead + tokens.cacheWrite;
  if (total <= 0) return [];
  return SPLIT.filter(([kind]) => tokens[kind] > 0).map(([kind, label]) => ({ kind, label, value: tokens[kind], share: tokens[kind] / total }));
}

export interface DayBar {
  day: string;
  output: number;
  replies: number;
  height: number; // percent of the chart, at least 2
  title: string;
}

/** The last 30 days, oldest on the left (the days come oldest first). */
export function dayBars(byDay: readonly AgentDayUsage[]): DayBar[] {
  const days = byDay.slice(-30);
  const highest = Math.max(0, ...days.map((d) => d.tokens.output));
  return days.map((d) => ({
    day: d.day,
    output: d.tokens.output,
    replies: d.replies,
    height: Math.max(2, highest > 0 ? (d.tokens.output / highest) * 100 : 0),
    title: `${d.day} · ${formatCompact(d.tokens.output)} out · ${formatCountNoun(d.replies, 'reply', 'replies')}`,
  }));
}

export interface UsageRow {
  key: string;
  name: string;
  full: string;
  weight: number; // output plus cache-read tokens
  share: number; // against the highest row
  replies: number;
  output: number;
  meterLabel: string;
}

function usageRows(items: readonly { key: string; name: string; full: string; replies: number; tokens: TokenCounts }[]): UsageRow[] {
  const weights = items.map((i) => i.tokens.output + i.tokens.cacheRead);
  const highest = Math.max(0, ...weights);
  return items.map((i, n) => ({
    key: i.key, name: i.name, full: i.full, weight: weights[n], share: shareOf(weights[n], highest), replies: i.replies,
    output: i.tokens.output, meterLabel: `${i.name}, ${formatCompact(weights[n])} tokens`,
  }));
}

export const modelRows = (agent: Agent): UsageRow[] =>
  usageRows((agent.usage?.byModel ?? []).map((m) => ({ key: m.model, name: m.model, full: m.model, replies: m.replies, tokens: m.tokens })));

/** The first 12 projects, the home folder written "~", cut in the middle to 52 characters. */
export const projectRows = (agent: Agent, home: string | null): UsageRow[] =>
  usageRows((agent.usage?.byProject ?? []).slice(0, 12).map((p) => {
    const full = homeRelative(p.path, home);
    return { key: p.path, name: middleEllipsis(full, 52), full, replies: p.replies, tokens: p.tokens };
  }));

export const ownFilesNote = (name: string): string =>
  `Read from ${name}'s own session files on this computer. Quindle does not ask ${name} or its provider anything, so it can say what your sessions used but not how much of a plan is left.`;

export const SPACE_NOTE = `Sizes are measured on this computer. Nothing here is removed by Quindle — open a folder in ${FILE_MANAGER} to decide for yourself, or select it in Divuv Uzuv, where the usual safety checks apply.`;
export const NONE_FOUND = 'Quindle looks for Claude Code, Claude, Codex, Cursor, Gemini, Copilot, OpenCode, Windsurf and Continue. None of them have left anything in your home folder.';

export const readAgainTitle = (readAt: number | null, nowMs: number): string =>
  readAt === null ? 'Read the agent folders again' : `Last read ${lowerFirst(formatAge(readAt / 1000, nowMs / 1000))}`;
