// Reduced motion: the setting (the root's data-reduce-motion) or the system's preference.
import { useEffect, useState, useSyncExternalStore } from 'react';

const query = (): MediaQueryList | null =>
  typeof matchMedia === 'undefined' ? null : matchMedia('(prefers-reduced-motion: reduce)');

export function motionReduced(): boolean {
  if (typeof document === 'undefined') return false;
  return document.documentElement.dataset.reduceMotion === 'true' || (query()?.matches ?? false);
}

function subscribe(changed: () => void): () => void {
  const observer = new MutationObserver(changed);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-reduce-motion'] });
  const media = query();
  media?.addEventListener('change', changed);
  return () => {
    observer.disconnect();
    media?.removeEventListener('change', changed);
  };
}

export const useReducedMotion = (): boolean => useSyncExternalStore(subscribe, motionReduced, () => false);

// Keeps an element mounted while it animates out: `shown` drives the class, `mounted` the render.
export function usePresence(open: boolean, ms: number): { mounted: boolean; shown: boolean } {
  const [mounted, setMounted] = useState(open);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (open) {
      setMounted(true);
      const frame = requestAnimationFrame(() => requestAnimationFrame(() => setShown(true)));
      return () => cancelAnimationFrame(frame);
    }
    setShown(false);
    const timer = setTimeout(() => setMounted(false), motionReduced() ? 0 : ms);
    return () => clearTimeout(timer);
  }, [open, ms]);
  return { mounted, shown };
}
