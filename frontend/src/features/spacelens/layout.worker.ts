// The layout worker: one request at a time, in arrival order; the slice bytes come in and go back out
// handed over, never copied, and so do the layout's arrays and the point index.
import { parseSlice } from '../../slice/reader';
import { buildIndex, layout } from './layout';
import type { LayoutReply, LayoutRequest } from './worker_protocol';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<LayoutRequest>) => void) | null;
  postMessage(message: LayoutReply, transfer: Transferable[]): void;
};

scope.onmessage = (event) => {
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
