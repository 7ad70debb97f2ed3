// The size of an element in whole pixels (rounded down), followed while it lives; the element may
// appear after the first render.
import { useCallback, useEffect, useState } from 'react';

export interface AreaSize {
  width: number;
  height: number;
  measured: boolean;
}

export function useAreaSize<E extends HTMLElement>(): [(el: E | null) => void, AreaSize] {
  const [element, setElement] = useState<E | null>(null);
  const [size, setSize] = useState<AreaSize>({ width: 0, height: 0, measured: false });
  const ref = useCallback((el: E | null) => setElement(el), []);
  useEffect(() => {
    if (!element) return;
    const take = (width: number, height: number) => {
      const next = { width: Math.floor(width), height: Math.floor(height), measured: true };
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
  return [ref, size];
}
