// The cleanup sheet alone, bound to the real wire, for bench/staging.mjs: the bench stages through the tray's
// own store and reads the sheet's rows as a user would see them.
import '@fontsource-variable/inter';
import '../../src/styles/index.css';
import { createRoot } from 'react-dom/client';
import { initSettings } from '../../src/settings';
import { CleanupSheet } from '../../src/features/staging/CleanupSheet';
import { useStaging } from '../../src/features/staging/use_staging';
import type { StageRequest } from '../../src/features/staging/store';

declare global {
  interface Window {
    __staging: {
      stage(requests: StageRequest[]): Promise<number>;
      open(): void;
      execute(): Promise<string | null>;
      count(): number;
    };
  }
}

await initSettings();
// In the program the window has drawn its text in these faces long before a sheet opens; here the sheet is the
// page's first text, and the title's face blocks painting until it arrives. They are loaded first, so the timed
// opening is the sheet's own work and not the font's download.
await Promise.all(['14px "Inter Variable"', '620 18px "Clash Display VAR"', '620 18px "Clash Display"']
  .map((face) => document.fonts.load(face)));
window.__staging = {
  async stage(requests) {
    await useStaging.getState().stage(requests);
    return useStaging.getState().items.length;
  },
  open: () => useStaging.getState().openSheet(true),
  execute: async () => (await useStaging.getState().execute(false))?.status ?? null,
  count: () => useStaging.getState().items.length,
};
createRoot(document.getElementById('root')!).render(<CleanupSheet />);
