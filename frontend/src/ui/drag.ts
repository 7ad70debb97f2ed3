// Window drag regions: a press on the region's own background starts moving the window.
import type { PointerEvent } from 'react';
import { startWindowDrag } from '../ipc';

export function onDragRegion(event: PointerEvent<HTMLElement>): void {
  if (event.button !== 0) return;
  const target = event.target as HTMLElement;
  if (target.closest('button, a, input, textarea, select, [role="button"], [role="slider"], [data-no-drag]')) return;
  void startWindowDrag();
}
