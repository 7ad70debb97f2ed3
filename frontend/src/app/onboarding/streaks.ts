// The welcome's field of rising light streaks and motes: seeded, so every start draws the same field.

export interface Streak {
  x: number; // 0..1 across
  y: number; // 0..1 within the field, from the bottom
  length: number; // px
  speed: number; // field heights per second
  alpha: number;
  width: number;
  mote: boolean;
}

export const MAX_STREAKS = 2500;

export function seededStreaks(count: number, seed = 11): Streak[] {
  let x = seed;
  const r = (): number => {
    x = (x * 16807) % 2147483647;
    return x / 2147483647;
  };
  const n = Math.min(MAX_STREAKS, Math.max(0, Math.floor(count)));
  const out: Streak[] = [];
  for (let i = 0; i < n; i++) {
    const mote = r() < 0.35;
    out.push({
      x: r(), y: r(), length: mote ? 0 : 8 + r() * 46, speed: 0.02 + r() * 0.09, alpha: 0.15 + r() * 0.6,
      width: mote ? 1 + r() * 1.6 : 0.6 + r() * 1.2, mote,
    });
  }
  return out;
}

// One streak per 600 square pixels of the field, within the limit.
export const streakCountFor = (width: number, height: number): number =>
  Math.min(MAX_STREAKS, Math.round((width * height) / 600));

export function drawStreaks(ctx: CanvasRenderingContext2D, streaks: readonly Streak[], w: number, h: number,
  t: number, colour: string): void {
  ctx.clearRect(0, 0, w, h);
  ctx.fillStyle = colour;
  ctx.strokeStyle = colour;
  ctx.lineCap = 'round';
  for (const s of streaks) {
    const y = (1 - ((s.y + t * s.speed) % 1)) * h;
    const fade = Math.min(1, (h - y) / (h * 0.25), y / (h * 0.6));
    ctx.globalAlpha = Math.max(0, s.alpha * fade);
    const px = s.x * w;
    if (s.mote) {
      ctx.beginPath();
      ctx.arc(px, y, s.width, 0, Math.PI * 2);
      ctx.fill();
    } else {
      ctx.lineWidth = s.width;
      ctx.beginPath();
      ctx.moveTo(px, y);
      ctx.lineTo(px, y + s.length);
      ctx.stroke();
    }
  }
  ctx.globalAlpha = 1;
}
