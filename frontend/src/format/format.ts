// Display formats every screen uses: pure functions of their input, the current byte units and the locale.

export type Units = "decimal" | "binary";

const DECIMAL_UNITS = ["B", "KB", "MB", "GB", "TB", "PB"] as const;
const BINARY_UNITS = ["B", "KiB", "MiB", "GiB", "TiB", "PiB"] as const;

let units: Units = "decimal";
let locale: string | undefined;
const numberFormats = new Map<string, Intl.NumberFormat>();

/** Switches the byte formatter's units; the cached number formats are dropped with the old units. */
export function setUnits(next: Units): void {
  units = next;
  numberFormats.clear();
}

export const currentUnits = (): Units => units;

/** For tests and for a page that wants a fixed locale; undefined means the system's. */
export function setLocale(next: string | undefined): void {
  locale = next;
  numberFormats.clear();
}

// The POSIX locale (LANG=C.UTF-8, as WebKit takes it: "en-US-u-va-posix") writes numbers without grouping; the
// page groups digits in every locale, so there it formats as plain English does.
function groupingLocale(): string | undefined {
  try {
    return /\D/.test(new Intl.NumberFormat(locale).format(1234567)) ? locale : "en-US";
  } catch {
    return "en-US";
  }
}

function numberFormat(options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const key = JSON.stringify(options);
  let format = numberFormats.get(key);
  if (!format) numberFormats.set(key, (format = new Intl.NumberFormat(groupingLocale(), options)));
  return format;
}

const fixed = (digits: number) => numberFormat({ minimumFractionDigits: digits, maximumFractionDigits: digits });

export function formatBytes(n: number): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n < 0) return "—";
  const base = units === "binary" ? 1024 : 1000;
  const names = units === "binary" ? BINARY_UNITS : DECIMAL_UNITS;
  if (n < base) return `${fixed(0).format(Math.trunc(n))} B`;
  let value = n;
  let unit = 0;
  while (value >= base && unit < names.length - 1) {
    value /= base;
    unit += 1;
  }
  const digits = unit === 1 || value >= 100 ? 0 : value >= 10 ? 1 : 2;
  return `${fixed(digits).format(value)} ${names[unit]}`;
}

export function splitBytes(n: number): { value: string; unit: string } {
  const text = formatBytes(n);
  const space = text.lastIndexOf(" ");
  return space < 0 ? { value: text, unit: "" } : { value: text.slice(0, space), unit: text.slice(space + 1) };
}

export const formatCount = (n: number): string => fixed(0).format(Math.round(n));

export const formatCountNoun = (n: number, singular: string, plural = `${singular}s`): string =>
  `${formatCount(n)} ${n === 1 ? singular : plural}`;

export const formatRate = (n: number): string => `${formatBytes(Math.max(0, n))}/s`;

export function formatPercent(share: number): string {
  if (!Number.isFinite(share) || share <= 0) return "0%";
  if (share < 0.001) return "<0.1%";
  const digits = share < 0.1 ? 1 : 0;
  return numberFormat({ style: "percent", minimumFractionDigits: digits, maximumFractionDigits: digits }).format(share);
}

const relativeFormats = new Map<string | undefined, Intl.RelativeTimeFormat>();
function relative(): Intl.RelativeTimeFormat {
  let format = relativeFormats.get(locale);
  if (!format) relativeFormats.set(locale, (format = new Intl.RelativeTimeFormat(locale, { numeric: "auto" })));
  return format;
}

const isEmpty = (v: unknown) => v === null || v === undefined || v === 0 || (typeof v === "number" && !Number.isFinite(v));

/** Seconds since 1970 as a relative age ("3 days ago"); `now` in seconds too. */
export function formatAge(seconds: number | null | undefined, now = Date.now() / 1000): string {
  if (isEmpty(seconds)) return "Unknown";
  const diff = (seconds as number) - now;
  const past = Math.abs(diff);
  if (past < 60) return "Just now";
  const steps: [limit: number, size: number, unit: Intl.RelativeTimeFormatUnit][] = [
    [3600, 60, "minute"],
    [86400, 3600, "hour"],
    [30 * 86400, 86400, "day"],
    [365 * 86400, 30 * 86400, "month"],
    [Infinity, 365 * 86400, "year"],
  ];
  const [, size, unit] = steps.find(([limit]) => past < limit)!;
  return relative().format(Math.round(diff / size), unit);
}

export function formatDateTime(seconds: number | null | undefined): string {
  if (isEmpty(seconds)) return "Unknown";
  return new Intl.DateTimeFormat(locale, { dateStyle: "long", timeStyle: "short" }).format(new Date((seconds as number) * 1000));
}

const two = (n: number) => String(n).padStart(2, "0");

/** Milliseconds as h:mm:ss, or m:ss under an hour. */
export function formatClock(ms: number): string {
  const total = Math.floor(Math.max(0, ms) / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${minutes}:${two(seconds)}`;
}

export const formatTimeOfDay = (ms: number): string =>
  new Intl.DateTimeFormat(locale, { timeStyle: "short" }).format(new Date(ms));

export function formatElapsed(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60_000) return `${numberFormat({ maximumFractionDigits: 1 }).format(ms / 1000)}s`;
  let minutes = Math.floor(ms / 60_000);
  let seconds = Math.round((ms % 60_000) / 1000);
  if (seconds === 60) {
    minutes += 1;
    seconds = 0;
  }
  return `${minutes}m ${seconds}s`;
}

export function formatCompact(n: number): string {
  if (!Number.isFinite(n)) return "–";
  if (Math.abs(n) < 1000) return formatCount(n);
  return numberFormat({ notation: "compact", maximumFractionDigits: 1 }).format(n);
}

export function formatMinutes(minutes: number): string {
  const total = Math.max(0, Math.round(minutes));
  const hours = Math.floor(total / 60);
  const rest = total % 60;
  if (hours === 0) return `${rest}m`;
  return rest === 0 ? `${hours}h` : `${hours}h ${rest}m`;
}

/** Keeps the start and the end of a long text, counted in characters (not UTF-16 units). */
export function middleEllipsis(text: string, max: number): string {
  const chars = Array.from(text);
  if (chars.length <= max) return text;
  const head = Math.ceil((max - 1) / 2);
  const tail = Math.floor((max - 1) / 2);
  return `${chars.slice(0, head).join("")}…${tail > 0 ? chars.slice(chars.length - tail).join("") : ""}`;
}

export function homeRelative(path: string, home?: string | null): string {
  if (home) {
    const root = home.replace(/\/+$/, "");
    if (root && (path === root || path.startsWith(`${root}/`))) return `~${path.slice(root.length)}`;
    return path;
  }
  return path.replace(/^\/Users\/[^/]+/, "~");
}
