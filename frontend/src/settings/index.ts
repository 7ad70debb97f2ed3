// The window's settings store and the vocabularies and palettes of the views.
import { setWindowBackground } from "../ipc/services";
import { defaultBackend } from "./backend";
import { createSettingsStore, documentEffects } from "./store";

const settings = createSettingsStore(defaultBackend(), documentEffects(setWindowBackground));

/** The store; read keys with `useSettings((s) => s.units)`, change them with its actions. */
export const useSettings = settings.useSettings;
/** Call once per window before the page is drawn. */
export const initSettings = settings.initSettings;

export {
  DEFAULT_SETTINGS,
  SETTINGS_EVENT,
  TEXT_SCALE,
  createSettingsStore,
  pickSettings,
  type AutoCare,
  type Settings,
  type SettingsBackend,
  type SettingsEffects,
  type SettingsState,
  type TextSize,
  type Theme,
} from "./store";
export {
  AGE_BUCKET_LABELS,
  CATEGORY_KEYS,
  GLASS_PALETTE,
  MOTION,
  PALETTES,
  viewPalette,
  type CategoryKey,
  type Look,
  type Palette,
} from "./vocabulary";
