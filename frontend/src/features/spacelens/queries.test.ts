import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { QueryClient } from '@tanstack/react-query';
import { client, useScan } from '../../window/page';
import { useView, type ViewId } from '../../window/view';
import type { TreeSummary } from '../../ipc';
import { useIntro } from '../../window/scan_intro';
import { askSliceOnDone, sliceQuery } from './queries';
import { useTreeRevision } from './query_keys';

const summary = (over: Partial<TreeSummary> = {}): TreeSummary => ({
  scanId: 5, root: 9, rootName: 'home', rootPath: '/home/me', bytes: 100, logical: 100, compressed: 0, files: 10, dirs: 2,
  nodes: 12, errors: 0, partial: false, elapsedMs: 5, scannedAt: 1, volume: {} as TreeSummary['volume'],
  typeBytes: [], ageBytes: [], ...over,
});

describe("the canvas views' slice asked on a scan's done", () => {
  const answer = { slice: {} as never, buffer: new ArrayBuffer(8) };
  let queries: QueryClient;
  let stop: () => void;
  let viewSlice: { mock: { calls: unknown[][] } };

  beforeEach(() => {
    viewSlice = vi.spyOn(client, 'viewSlice').mockImplementation(async () => answer);
    queries = new QueryClient({ defaultOptions: { queries: { staleTime: Infinity, retry: false } } });
    useIntro.setState({ intro: false });
    useView.setState({ view: 'bubbles', depth: 6 });
    useScan.setState({ status: 'scanning', summary: null });
    stop = askSliceOnDone(queries);
  });
  afterEach(() => {
    stop();
    vi.restoreAllMocks();
  });

  it("asks it within the done itself, under the key the view asks by, so the view's ask is the same one", async () => {
    useScan.setState({ status: 'ready', summary: summary() });
    // Asked before anything renders: the answer is on its way while the map's screen is built.
    expect(viewSlice).toHaveBeenCalledTimes(1);
    expect(viewSlice).toHaveBeenCalledWith({ root: 9, depth: 6 });
    const revision = useTreeRevision.getState().revision;
    await expect(queries.fetchQuery(sliceQuery(5, revision, { root: 9, depth: 6 }))).resolves.toBe(answer);
    expect(viewSlice).toHaveBeenCalledTimes(1);
  });

  it.each<[string, () => void]>([
    ['the intro is shown', () => useIntro.setState({ intro: true })],
    ['the view is not drawn on a canvas', () => useView.setState({ view: 'folders' as ViewId })],
    ['a stored summary is read back, not a scan finished', () => useScan.setState({ status: 'idle' })],
  ])('asks nothing when %s', (_what, arrange) => {
    arrange();
    useScan.setState({ status: 'ready', summary: summary() });
    expect(viewSlice).not.toHaveBeenCalled();
  });

  it('asks nothing once stopped', () => {
    stop();
    useScan.setState({ status: 'ready', summary: summary() });
    expect(viewSlice).not.toHaveBeenCalled();
  });
});
