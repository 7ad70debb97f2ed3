// The messages between a map view and its layout worker.
import type { LayoutResult, LayoutView } from './layout';

export interface LayoutRequest {
  id: number;
  buffer: ArrayBuffer;
  view: LayoutView;
  width: number;
  height: number;
  rowHeight?: number;
  headerHeight?: number;
}

export interface LayoutReply extends LayoutResult {
  id: number;
  hitIndex: ArrayBuffer | null;
  slice: ArrayBuffer;
  ms: number;
}

/** The name of a worker started ahead of its map: it warms up until its first request. */
export const AHEAD_WORKER = 'layout-ahead';

let lastRequest = 0;
/** Request ids, increasing across every map view of the page. */
export const nextRequestId = (): number => ++lastRequest;
