// How much room the map's toolbar has: decided by its measured width, or by the window's before that.
export type Density = 'full' | 'tight' | 'compact';

export function toolbarDensity(measured: number | null, windowWidth: number): Density {
  if (measured === null) return windowWidth < 1400 ? 'tight' : 'full';
  if (measured >= 880) return 'full';
  if (measured >= 712) return 'tight';
  return 'compact';
}

export const SLIDER_WIDTH: Record<Density, number> = { full: 168, tight: 124, compact: 88 };
