// Fixed vocabularies, palettes and motion constants shared by every view.

export const CATEGORY_KEYS = ["video", "image", "developer", "audio", "document", "apps", "archive", "system", "other"] as const;
export type CategoryKey = (typeof CATEGORY_KEYS)[number];

export const AGE_BUCKET_LABELS = ["Last 7 days", "8–30 days", "1–3 months", "3–12 months", "1–2 years", "Over 2 years"] as const;

export const MOTION = {
  ease: [0.22, 1, 0.36, 1] as const,
  easeCss: "cubic-bezier(0.22, 1, 0.36, 1)",
  hoverMs: 140,
  viewChangeMs: 400,
  viewSwapMs: 250,
  countUpMs: 500,
  /** View swap when motion is reduced; the other durations drop to 0. */
  reducedViewSwapMs: 120,
} as const;

export type Look = "paper" | "ink";

export interface Palette {
  viz: Record<CategoryKey, string>;
  tint: Record<CategoryKey, string>;
  age: readonly string[];
  unaccounted: string;
  strokeSelected: string;
  label: string;
  link: string;
  heatEmpty: string;
  dim: number;
  surface: { app: string; canvas: string; card: string; sunken: string; inverse: string };
  text: { primary: string; secondary: string; meta: string; inverse: string };
  status: { success: string; warning: string; danger: string };
}

const byCategory = (colours: readonly string[]) =>
  Object.fromEntries(CATEGORY_KEYS.map((key, i) => [key, colours[i]])) as Record<CategoryKey, string>;

function rgba(hex: string, alpha: number): string {
  const value = parseInt(hex.slice(1), 16);
  return `rgba(${(value >> 16) & 255}, ${(value >> 8) & 255}, ${value & 255}, ${alpha})`;
}

/** Light tints: the category colour at 0.46, system and other at 0.34. */
const tints = (viz: Record<CategoryKey, string>) =>
  Object.fromEntries(
    CATEGORY_KEYS.map((key) => [key, rgba(viz[key], key === "system" || key === "other" ? 0.34 : 0.46)]),
  ) as Record<CategoryKey, string>;

const GLASS_VIZ = byCategory(["#f07aa6", "#6aaef0", "#86c95a", "#d08ccb", "#f0b33a", "#2fd0bb", "#f08a62", "#a7a3b8", "#7d7894"]);

/** The glass look's colours: what the "ink" entry holds once the glass look is applied. */
export const GLASS_PALETTE: Palette = {
  viz: GLASS_VIZ,
  tint: tints(GLASS_VIZ),
  age: ["#744f2d", "#946233", "#b17843", "#cd8f57", "#e4aa77", "#f3c7a2"],
  unaccounted: "rgba(255, 255, 255, 0.1)",
  heatEmpty: "rgba(255, 255, 255, 0.08)",
  link: "rgba(255, 255, 255, 0.26)",
  strokeSelected: "#ffffff",
  label: "#ffffff",
  dim: 0.28,
  surface: { app: "transparent", canvas: "transparent", card: "rgba(255, 255, 255, 0.08)", sunken: "rgba(0, 0, 0, 0.18)", inverse: "#ffffff" },
  text: { primary: "#ffffff", secondary: "rgba(255, 255, 255, 0.8)", meta: "rgba(255, 255, 255, 0.64)", inverse: "#120d24" },
  status: { success: "#6fbf8a", warning: "#e0a640", danger: "#e8765e" },
};

const PAPER_VIZ = byCategory(["#d0668f", "#3f82c4", "#4e8a22", "#a2609c", "#c98a12", "#1c9a88", "#c4552e", "#8a8a86", "#b8b8b4"]);

const PAPER_PALETTE: Palette = {
  viz: PAPER_VIZ,
  tint: tints(PAPER_VIZ),
  age: ["#5b3d22", "#7a5230", "#98683d", "#b8824f", "#d3a06f", "#e9c29d"],
  unaccounted: "rgba(10, 10, 10, 0.08)",
  heatEmpty: "rgba(10, 10, 10, 0.05)",
  link: "rgba(10, 10, 10, 0.22)",
  strokeSelected: "#0a0a0a",
  label: "#0a0a0a",
  dim: 0.28,
  surface: { app: "#f4f4f2", canvas: "#fbfbfa", card: "#ffffff", sunken: "#ecebe8", inverse: "#0a0a0a" },
  text: { primary: "#0a0a0a", secondary: "rgba(10, 10, 10, 0.72)", meta: "rgba(10, 10, 10, 0.54)", inverse: "#ffffff" },
  status: { success: "#2f8a4e", warning: "#b7791f", danger: "#c2452d" },
};

const INK_VIZ = byCategory(["#e56f9b", "#5a9ee0", "#78b94c", "#c07dbb", "#e0a32c", "#22bfaa", "#e07a53", "#9a96a8", "#6f6a84"]);

const INK_PALETTE: Palette = {
  viz: INK_VIZ,
  tint: tints(INK_VIZ),
  age: GLASS_PALETTE.age,
  unaccounted: "rgba(255, 255, 255, 0.1)",
  heatEmpty: "rgba(255, 255, 255, 0.06)",
  link: "rgba(255, 255, 255, 0.24)",
  strokeSelected: "#ffffff",
  label: "#ffffff",
  dim: 0.28,
  surface: { app: "#0a0a0a", canvas: "#111111", card: "#181818", sunken: "#050505", inverse: "#ffffff" },
  text: { primary: "#ffffff", secondary: "rgba(255, 255, 255, 0.78)", meta: "rgba(255, 255, 255, 0.6)", inverse: "#0a0a0a" },
  status: GLASS_PALETTE.status,
};

/** One palette per look. `applyGlass` replaces the ink entry's colours by the glass ones, once. */
export const PALETTES: Record<Look, Palette> = { paper: PAPER_PALETTE, ink: INK_PALETTE };

let glassApplied = false;
export function applyGlassPalette(): void {
  if (glassApplied) return;
  glassApplied = true;
  Object.assign(PALETTES.ink, structuredClone(GLASS_PALETTE));
}

/** The palette the views draw with in every window. */
export const viewPalette = (): Palette => PALETTES.ink;
