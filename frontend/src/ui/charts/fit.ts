// Fitting a chart's centre (the mark, the figure, its caption) into the hole of a ring chart. Pure geometry: the
// page measures, this decides.

export interface Box {
  width: number;
  height: number;
  // a disc of diameter `width` at the top of the box (the done mark), rather than a line of text
  round?: boolean;
}

export interface CentreFit {
  scale: number;
  lines: string[];
}

// How far rows stacked top to bottom and centred on the hole's middle can be scaled with all of them inside a
// circle of `radius`. A row of width w whose far edge lies y from the middle fits when scale · hypot(w / 2, y) ≤
// radius (the circle is convex, so the corners are all that can touch it); a disc whose middle lies c from the
// hole's fits when scale · (|c| + w / 2) ≤ radius.
function room(radius: number, rows: readonly Box[]): number {
  if (radius <= 0) return 0;
  const total = rows.reduce((sum, row) => sum + row.height, 0);
  let top = -total / 2;
  let most = Infinity;
  for (const row of rows) {
    const far = Math.max(Math.abs(top), Math.abs(top + row.height));
    const reach = row.round ? Math.abs(top + row.width / 2) + row.width / 2 : Math.hypot(row.width / 2, far);
    if (reach > 0) most = Math.min(most, radius / reach);
    top += row.height;
  }
  return most;
}

// The scale, at most 1, at which the stack stands largest in the hole.
export const stackScale = (radius: number, rows: readonly Box[]): number => Math.min(1, room(radius, rows));

// The ways a caption can be set: on one line, or broken in two at one of its spaces.
export function captionBreaks(text: string): string[][] {
  const words = text.split(/\s+/).filter((w) => w !== '');
  const ways: string[][] = [[words.join(' ')]];
  for (let i = 1; i < words.length; i++) ways.push([words.slice(0, i).join(' '), words.slice(i).join(' ')]);
  return ways;
}

// A caption is broken only when that lets the stack stand this much larger: a phrase on one line reads better
// than one a few per cent bigger split in two.
export const BREAK_GAIN = 1.08;

// Sets the caption under the head rows (the mark, the figure): on one line, or broken where that lets the whole
// stack stand largest in the hole; of breaks that stand as large, the one with more room to spare.
export function fitCentre(radius: number, head: readonly Box[], caption: string, lineHeight: number,
  measure: (text: string) => number): CentreFit {
  if (caption.trim() === '') return { scale: stackScale(radius, head), lines: [] };
  const [whole, ...broken] = captionBreaks(caption).map((lines) => {
    const space = room(radius, [...head, ...lines.map((line) => ({ width: measure(line), height: lineHeight }))]);
    return { lines, space, scale: Math.min(1, space) };
  });
  let best = whole;
  for (const way of broken) {
    const larger = way.scale > best.scale * (best === whole ? BREAK_GAIN : 1) + 1e-9;
    const roomier = best !== whole && Math.abs(way.scale - best.scale) <= 1e-9 && way.space > best.space + 1e-9;
    if (larger || roomier) best = way;
  }
  return { scale: best.scale, lines: best.lines };
}
