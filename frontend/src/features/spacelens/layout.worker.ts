// The layout worker: one request at a time, in arrival order; the slice bytes come in and go back out
// handed over, never copied, and so do the layout's arrays and the point index.
import { parseSlice } from '../../slice/reader';
import { buildIndex, layout } from './layout';
import { AHEAD_WORKER, type LayoutReply, type LayoutRequest } from './worker_protocol';
import { warmUp } from './warm_up';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<LayoutRequest>) => void) | null;
  postMessage(message: LayoutReply, transfer: Transferable[]): void;
};

let asked = false;
// A worker started ahead of its map (see layout_workers.ts) has time to spare: it warms its layouts up.
if ((self as unknown as { name?: string }).name === AHEAD_WORKER) warmUp((step) => setTimeout(step, 0), () => asked);

scope.onmessage = (event) => {
  asked = true;
  const { id, buffer, view, width, height, rowHeight, headerHeight } = event.data;
  const started = performance.now();
  const slice = parseSlice(buffer);
  const result = layout(view, slice, { width, height, rowHeight, headerHeight });
  const hitIndex = buildIndex(result);
  const ms = performance.now() - started;
  const transfer: Transferable[] = [result.data.buffer as ArrayBuffer, result.order.buffer as ArrayBuffer, buffer];
  if (hitIndex) transfer.push(hitIndex);
  scope.postMessage({ ...result, id, hitIndex, slice: buffer, ms }, transfer);
};
