// The canvas map shared by the treemap, sunburst, flame and bubbles: asks for the slice, has it laid out by
// its own worker, paints it, keeps the picture for hover, and turns the pointer into hover, selection and drill-down.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { hashKey, useQueryClient } from '@tanstack/react-query';
import { formatBytes, formatPercent } from '../../format';
import { useScan } from '../../window/page';
import { useSelection, useView } from '../../window/view';
import { useSettings, viewPalette } from '../../settings';
import { REMAINDER_ID, parseSlice, sliceName, type ViewSlice } from '../../slice/reader';
import type Flatbush from 'flatbush';
import { branchSlots, hoverColour, nodeColour } from './colour';
import { giveBackCanvas, groundPicture, keepPicture, takeCanvas } from './picture';
import { openIndex, rowAt, type LayoutResult, type LayoutView } from './layout';
import type { PaintContext, Painter } from './painters';
import { sliceQuery, useSlice } from './queries';
import { useTreeRevision } from './query_keys';
import { nextRequestId, type LayoutReply, type LayoutRequest } from './worker_protocol';
import { useAreaSize } from './use_area_size';
import { takeLayoutWorker } from './layout_workers';

export const MAP_LABEL = 'Size map. Use the Outline view for a keyboard-navigable list.';

interface Drawn {
  layout: LayoutResult;
  slice: ViewSlice;
  index: Flatbush | null;
  slots: Int32Array;
  hasChildren: Uint8Array;
  names: (string | undefined)[];
  ms: number;
}

function prepare(reply: LayoutReply): Drawn {
  const slice = parseSlice(reply.slice);
  const hasChildren = new Uint8Array(slice.count);
  for (let i = 0; i < slice.count; i++) if (slice.parents[i] >= 0) hasChildren[slice.parents[i]] = 1;
  const root = reply.count > 0 ? reply.order[0] : slice.rootIndex;
  return {
    layout: reply, slice, index: openIndex(reply.hitIndex), hasChildren, names: new Array(slice.count),
    slots: branchSlots(slice.count, slice.parents, slice.alloc, root), ms: reply.ms,
  };
}

const nameOf = (drawn: Drawn, row: number): string => (drawn.names[row] ??= sliceName(drawn.slice, row));

type SliceAnswer = { slice: ViewSlice; buffer: ArrayBuffer };

export interface CanvasMapProps {
  view: Exclude<LayoutView, 'mindmap'>;
  painter: Painter;
  rowHeight?: number;
  scrolls?: boolean;
}

export function CanvasMap({ view, painter, rowHeight, scrolls }: CanvasMapProps) {
  const rootId = useView((s) => s.rootId);
  const depth = useView((s) => s.depth);
  const colorMode = useView((s) => s.colorMode);
  const filterIds = useView((s) => s.filterIds);
  const primary = useSelection((s) => s.primary);
  const theme = useSettings((s) => s.resolvedTheme);
  const scannedAt = useScan((s) => s.summary?.scannedAt ?? null);
  const scanId = useScan((s) => s.summary?.scanId ?? null);
  const revision = useTreeRevision((s) => s.revision);
  const { data: answer } = useSlice({ root: rootId, depth });
  const queries = useQueryClient();
  const [area, size, measured] = useAreaSize<HTMLDivElement>();
  const holder = useRef<HTMLDivElement | null>(null);
  const holderRef = useCallback((el: HTMLDivElement | null) => {
    holder.current = el;
    area(el);
  }, [area]);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const offscreen = useRef<HTMLCanvasElement | null>(null);
  const worker = useRef<Worker | null>(null);
  const lastRequest = useRef(0);
  const [drawn, setDrawn] = useState<Drawn | null>(null);
  const [announcement, setAnnouncement] = useState('');
  const hovered = useRef(-1);
  const paintState = useRef<PaintContext | null>(null);
  // What was last sent to this worker, so that one slice at one size is laid out once, whichever way it came.
  const asked = useRef<{ answer: SliceAnswer; width: number; height: number } | null>(null);

  useEffect(() => {
    const w = takeLayoutWorker();
    w.onmessage = (event: MessageEvent<LayoutReply>) => {
      if (event.data.id !== lastRequest.current) return;
      setDrawn(prepare(event.data));
    };
    w.onerror = (event) => console.error('[layout worker]', event.message, event.filename, event.lineno);
    w.onmessageerror = () => console.error('[layout worker] a message could not be deserialised');
    worker.current = w;
    asked.current = null;
    return () => {
      w.terminate();
      worker.current = null;
    };
  }, []);

  const layOut = (slice: SliceAnswer | undefined, width: number, height: number) => {
    const w = worker.current;
    if (!w || !slice || width < 2 || height < 2) return;
    const last = asked.current;
    if (last && last.answer === slice && last.width === width && last.height === height) return;
    asked.current = { answer: slice, width, height };
    const id = nextRequestId();
    lastRequest.current = id;
    // The cached answer must stay readable, so the worker gets a copy.
    const buffer = slice.buffer.slice(0);
    const request: LayoutRequest = { id, buffer, view, width, height, rowHeight };
    w.postMessage(request, [buffer]);
  };

  useEffect(() => {
    // The measured size, not the state: on the first pass the state is still empty, and a slice asked before the
    // map mounted is then laid out at once rather than after one more render.
    layOut(answer, measured.current.width, measured.current.height);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [answer, size.width, size.height, view, rowHeight]);

  // The slice goes to the worker the moment its answer lands, not after the page has rendered every other
  // answer that came with it.
  useEffect(() => {
    if (scanId === null) return;
    const hash = hashKey(sliceQuery(scanId, revision, { root: rootId, depth }).queryKey);
    return queries.getQueryCache().subscribe((event) => {
      if (event.type !== 'updated' || event.action.type !== 'success' || event.query.queryHash !== hash) return;
      layOut(event.query.state.data as SliceAnswer | undefined, measured.current.width, measured.current.height);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [queries, scanId, revision, rootId, depth]);

  const dimmedIds = filterIds;
  useEffect(() => {
    const el = canvas.current;
    // Right after a switch of view the layout is still the old view's: its picture stays until the new one comes.
    if (!el || !drawn || drawn.layout.view !== view) return;
    // A task of its own rather than the next frame's callback: the picture's raster (the copy kept for hover makes
    // the canvas draw) then shares no task with the frame's own style, layout and commit, and the frame after it
    // shows the picture as it would have.
    const paint = setTimeout(() => {
      const started = performance.now();
      const palette = viewPalette();
      const { layout, slice } = drawn;
      const dpr = Math.min(window.devicePixelRatio || 1, 2);
      // The width the layout was made for: the size state may not have caught up with the measurement yet.
      const width = layout.width;
      const height = layout.height;
      const ctx = groundPicture(el, width, height, dpr, palette);
      if (!ctx) return;
      let dimmed: Uint8Array | null = null;
      if (dimmedIds.size > 0) {
        dimmed = new Uint8Array(slice.count);
        for (let i = 0; i < slice.count; i++) if (!dimmedIds.has(slice.ids[i])) dimmed[i] = 1;
      }
      let selected = -1;
      if (primary !== null) for (let i = 0; i < slice.count && selected < 0; i++) if (slice.ids[i] === primary) selected = i;
      const at = scannedAt ?? Date.now() / 1000;
      const fill = (row: number, preferTint: boolean) => nodeColour({
        category: slice.category[row], kind: slice.kind[row], mtime: slice.mtime[row], depth: slice.depth[row],
        slot: drawn.slots[row], container: drawn.hasChildren[row] === 1,
      }, colorMode, palette, at, preferTint);
      const pc: PaintContext = {
        ctx, layout, slice, palette, fill, container: (row) => drawn.hasChildren[row] === 1, name: (row) => nameOf(drawn, row),
        selected, dimmed, theme, width, height,
      };
      painter.paint(pc);
      paintState.current = pc;
      keepPicture(el, (offscreen.current ??= takeCanvas('copy')));
      if (hovered.current >= 0) drawHover(hovered.current);
      stamp('paintMs', started);
    }, 0);
    return () => clearTimeout(paint);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drawn, size.width, colorMode, primary, dimmedIds, theme, scannedAt, painter, view]);

  // How long the last paint, hover redraw and hit test took, for the page benchmark to read off the element.
  const stamp = (key: 'paintMs' | 'hoverMs' | 'hitMs', started: number) => {
    if (canvas.current) canvas.current.dataset[key] = (performance.now() - started).toFixed(3);
  };

  function drawHover(row: number) {
    const el = canvas.current;
    const off = offscreen.current;
    const pc = paintState.current;
    if (!el || !off || !pc) return;
    const ctx = pc.ctx;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, el.width, el.height);
    ctx.drawImage(off, 0, 0);
    ctx.restore();
    if (row < 0) return;
    painter.hover({ ...pc, fill: (r, tint) => hoverColour(pc.fill(r, tint), pc.theme) }, row);
  }

  const rowUnder = (event: MouseEvent): number => {
    if (!drawn || !canvas.current) return -1;
    const started = performance.now();
    const box = canvas.current.getBoundingClientRect();
    const row = rowAt(drawn.index, drawn.layout, event.clientX - box.left, event.clientY - box.top);
    stamp('hitMs', started);
    return row;
  };

  const setHovered = (row: number) => {
    if (row === hovered.current) return;
    hovered.current = row;
    const started = performance.now();
    drawHover(row);
    stamp('hoverMs', started);
    const id = row >= 0 && drawn ? drawn.slice.ids[row] : null;
    const hoverId = id === null || id === REMAINDER_ID ? null : id;
    if (useView.getState().hoverId !== hoverId) useView.getState().setHover(hoverId);
  };

  useEffect(() => () => {
    useView.getState().setHover(null);
    giveBackCanvas('copy', offscreen.current);
    offscreen.current = null;
  }, []);

  const onClick = (event: MouseEvent) => {
    const row = rowUnder(event);
    if (row < 0 || !drawn || drawn.slice.ids[row] === REMAINDER_ID) return;
    const id = drawn.slice.ids[row];
    if (event.metaKey || event.ctrlKey) {
      useSelection.getState().toggle(id);
      return;
    }
    useSelection.getState().select(id);
    const rootAlloc = drawn.slice.alloc[drawn.layout.order[0]] || 0;
    const share = rootAlloc > 0 ? drawn.slice.alloc[row] / rootAlloc : 0;
    setAnnouncement(`${nameOf(drawn, row)}, ${formatBytes(drawn.slice.alloc[row])}, ${formatPercent(share)} of this folder`);
  };

  const onDoubleClick = (event: MouseEvent) => {
    const row = rowUnder(event);
    if (row < 0 || !drawn || drawn.slice.ids[row] === REMAINDER_ID || drawn.hasChildren[row] !== 1) return;
    useView.getState().setRoot(drawn.slice.ids[row]);
  };

  // The pointer handlers of this render, for the canvas's own listeners.
  const pointer = useRef({ move: (_: MouseEvent) => {}, leave: () => {}, click: onClick, dblclick: onDoubleClick });
  pointer.current = { move: (e) => setHovered(rowUnder(e)), leave: () => setHovered(-1), click: onClick, dblclick: onDoubleClick };

  // The picture's canvas is the last map's, handed on with its store (see picture.ts), so it is put in by hand.
  useLayoutEffect(() => {
    const el = takeCanvas('picture');
    // Blank and unstamped until this view's first picture, as a new canvas is.
    for (const key of ['paintMs', 'hoverMs', 'hitMs']) delete el.dataset[key];
    if (el.width > 0 && el.height > 0) el.getContext('2d')?.clearRect(0, 0, el.width, el.height);
    el.className = 'canvas-map__canvas';
    el.setAttribute('role', 'img');
    el.setAttribute('aria-label', MAP_LABEL);
    const listeners = {
      mousemove: (e: MouseEvent) => pointer.current.move(e),
      mouseleave: () => pointer.current.leave(),
      click: (e: MouseEvent) => pointer.current.click(e),
      dblclick: (e: MouseEvent) => pointer.current.dblclick(e),
    };
    for (const [type, listener] of Object.entries(listeners)) el.addEventListener(type, listener as EventListener);
    holder.current?.prepend(el);
    canvas.current = el;
    return () => {
      for (const [type, listener] of Object.entries(listeners)) el.removeEventListener(type, listener as EventListener);
      el.remove();
      canvas.current = null;
      giveBackCanvas('picture', el);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const timing = useMemo(() => (drawn ? drawn.ms.toFixed(2) : ''), [drawn]);
  return (
    <div ref={holderRef} className={`canvas-map${scrolls ? ' canvas-map--scrolls' : ''}`} data-layout-ms={timing}>
      <div className="visually-hidden" role="status" aria-live="polite">{announcement}</div>
    </div>
  );
}
