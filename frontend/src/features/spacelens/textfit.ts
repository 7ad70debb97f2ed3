// Fitting labels into widths on a canvas, with the measured widths cached across paints.

export interface Measurer {
  font: string;
  measureText(text: string): { width: number };
}

const ELLIPSIS = '…';
const SAMPLE = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';
const CACHE_LIMIT = 20_000;
const widths = new Map<string, number>();
const averages = new Map<string, number>();

export function measure(ctx: Measurer, text: string): number {
  const key = `${ctx.font} ${text}`;
  let width = widths.get(key);
  if (width === undefined) {
    if (widths.size > CACHE_LIMIT) widths.clear();
    width = ctx.measureText(text).width;
    widths.set(key, width);
  }
  return width;
}

function average(ctx: Measurer): number {
  let width = averages.get(ctx.font);
  if (width === undefined) {
    width = ctx.measureText(SAMPLE).width / SAMPLE.length;
    averages.set(ctx.font, width);
  }
  return width;
}

const fits = (ctx: Measurer, text: string, width: number) =>
  text.length * average(ctx) <= width || measure(ctx, text) <= width;

/** The text, or its longest prefix with "…", that fits the width; null when nothing does. */
export function fitEnd(ctx: Measurer, text: string, width: number): string | null {
  if (width <= 0) return null;
  if (fits(ctx, text, width)) return text;
  const dots = measure(ctx, ELLIPSIS);
  if (dots > width) return null;
  let lo = 0;
  let hi = text.length;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (measure(ctx, text.slice(0, mid)) + dots <= width) lo = mid;
    else hi = mid - 1;
  }
  return lo === 0 ? null : `${text.slice(0, lo)}${ELLIPSIS}`;
}

/** The text, or its start and end around "…", that fits the width; null when nothing does. */
export function fitMiddle(ctx: Measurer, text: string, width: number): string | null {
  if (width <= 0) return null;
  if (fits(ctx, text, width)) return text;
  if (measure(ctx, ELLIPSIS) > width) return null;
  for (let i = text.length - 1; i >= 2; i--) {
    const head = Math.ceil(i / 2);
    const tail = Math.floor(i / 2);
    const candidate = `${text.slice(0, head)}${ELLIPSIS}${text.slice(text.length - tail)}`;
    if (measure(ctx, candidate) <= width) return candidate;
  }
  return null;
}

export const cachedWidths = (): number => widths.size;
