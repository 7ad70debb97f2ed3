// The backdrop's three soft lights. Each is a radial fade from its module colour to clear, blurred by 90 px. As
// blurred elements they cost a software rasteriser about a second of processor time on every change of module
// colour (each frame of the cross-fade too); drawn as fades whose stops already hold the blurred profile they
// cost a few milliseconds. The profile depends only on the window's size, so it is computed once per size, and
// the stops keep `var(--mod-…)`, so the colours still cross-fade in CSS.

export const LIGHTS_BLUR_PX = 90;
/** A Gaussian's reach: past three deviations the blur adds nothing a screen shows. */
const REACH = 3;
const STOPS = 40;

export interface Light {
  /** Centre and radii in CSS pixels, relative to the room's box. */
  cx: number;
  cy: number;
  rx: number;
  ry: number;
  opacity: number;
  colour: '--mod-b' | '--mod-c' | '--mod-accent';
}

/** The lights as the backdrop places them: sizes in viewport units, `right` and `bottom` from the room's box. */
export function roomLights(viewW: number, viewH: number, boxW: number, boxH: number): Light[] {
  const vw = viewW / 100;
  const vh = viewH / 100;
  return [
    // 70vw square at left -18vw, top -30vw
    { cx: -18 * vw + 35 * vw, cy: -30 * vw + 35 * vw, rx: 35 * vw, ry: 35 * vw, opacity: 0.75, colour: '--mod-b' },
    // 60vw square at right -20vw, top 10vh
    { cx: boxW + 20 * vw - 30 * vw, cy: 10 * vh + 30 * vw, rx: 30 * vw, ry: 30 * vw, opacity: 0.55, colour: '--mod-c' },
    // 50vw by 40vw at left 25vw, bottom -22vw
    { cx: 25 * vw + 25 * vw, cy: boxH + 22 * vw - 20 * vw, rx: 25 * vw, ry: 20 * vw, opacity: 0.28, colour: '--mod-accent' },
  ];
}

// The unblurred light is the fade from 1 at the centre to 0 at the ellipse: max(0, 1 - hypot(x / rx, y / ry)).

const KERNEL_STEP = 1 / 4;  // samples a quarter deviation apart: within 1e-4 of the integral for these smooth shapes
const kernel = (() => {
  const offsets: number[] = [];
  const weights: number[] = [];
  for (let k = -REACH; k <= REACH + 1e-9; k += KERNEL_STEP) {
    offsets.push(k);
    weights.push(Math.exp(-(k * k) / 2));
  }
  const sum = weights.reduce((s, w) => s + w, 0);
  return { offsets, weights: weights.map((w) => w / sum) };
})();

/** The blurred light's coverage at (x, y) from its centre: the fade under a Gaussian of deviation `sigma`. */
export function blurredFade(x: number, y: number, rx: number, ry: number, sigma: number): number {
  const { offsets, weights } = kernel;
  // The same sum as fade() at every sample, with the divisions and the row's terms taken out of the inner loop:
  // it runs some 150,000 times for the backdrop at start.
  let total = 0;
  for (let i = 0; i < offsets.length; i++) {
    const u = (x + offsets[i] * sigma) / rx;
    const uu = u * u;
    let row = 0;
    for (let j = 0; j < offsets.length; j++) {
      const v = (y + offsets[j] * sigma) / ry;
      const f = 1 - Math.sqrt(uu + v * v);
      if (f > 0) row += weights[j] * f;
    }
    total += weights[i] * row;
  }
  return total;
}

export interface LightStyle {
  left: string;
  top: string;
  width: string;
  height: string;
  background: string;
}

const px = (n: number): string => `${Math.round(n * 100) / 100}px`;

/** One light as an element: its box grown by the blur's reach, and a fade whose stops follow the blurred profile. */
export function lightStyle(light: Light, sigma = LIGHTS_BLUR_PX): LightStyle {
  const margin = REACH * sigma;
  const ox = light.rx + margin;
  const oy = light.ry + margin;
  const stops: string[] = [];
  for (let s = 0; s <= STOPS; s++) {
    const u = s / STOPS;
    // An ellipse's blurred profile differs a little along its two axes; the fade takes their mean.
    const along = light.rx === light.ry ? blurredFade(u * ox, 0, light.rx, light.ry, sigma)
      : (blurredFade(u * ox, 0, light.rx, light.ry, sigma) + blurredFade(0, u * oy, light.rx, light.ry, sigma)) / 2;
    // Clear at the end, as past it the fade keeps its last colour into the box's corners.
    const alpha = s === STOPS ? 0 : Math.round(along * light.opacity * 10_000) / 100;
    stops.push(`color-mix(in srgb, var(${light.colour}) ${alpha}%, transparent) ${Math.round(u * 10_000) / 100}%`);
  }
  return {
    left: px(light.cx - ox), top: px(light.cy - oy), width: px(2 * ox), height: px(2 * oy),
    background: `radial-gradient(closest-side, ${stops.join(', ')})`,
  };
}
