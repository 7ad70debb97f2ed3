// The size of an element in whole pixels (rounded down), followed while it lives; the element may
// appear after the first render.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';

export interface AreaSize {
  width: number;
  height: number;
  measured: boolean;
}

/** The element's ref callback, its size as state, and the same size as it was last measured, before any render. */
export function useAreaSize<E extends HTMLElement>(): [(el: E | null) => void, AreaSize, RefObject<AreaSize>] {
  const [element, setElement] = useState<E | null>(null);
  const [size, setSize] = useState<AreaSize>({ width: 0, height: 0, measured: false });
  const latest = useRef<AreaSize>(size);
  const ref = useCallback((el: E | null) => setElement(el), []);
  useEffect(() => {
    if (!element) return;
    const take = (width: number, height: number) => {
      const next = { width: Math.floor(width), height: Math.floor(height), measured: true };
      latest.current = next;
      setSize((s) => (s.width === next.width && s.height === next.height && s.measured ? s : next));
    };
    take(element.clientWidth, element.clientHeight);
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1]?.contentRect;
      if (box) take(box.width, box.height);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return [ref, size, latest];
}
