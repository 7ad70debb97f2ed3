// How the frame enters Protection: a section of its review, scanning first when it has never scanned.
import { registerModuleEntry, reviewEntry } from '../../window/entries';
import { useProtection } from './protection';
import type { Section } from './rows';

export function registerProtection(): void {
  registerModuleEntry('protection', reviewEntry({
    store: useProtection,
    hasResults: (s) => s.scannedAt !== null,
    scan: () => useProtection.getState().scan(),
    review(section) {
      const store = useProtection.getState();
      store.review();
      store.setSection(section as Section);
    },
  }));
}
