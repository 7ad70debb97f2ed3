// The query table of Divuv Uzuv: every answer is cached under its command, the scan's id, the tree's revision
// and its arguments, and asked only once a summary is held. Answers of a superseded scan are dropped, since
// no screen can ask for them again.
import { useQueries, useQuery, type QueryClient } from '@tanstack/react-query';
import { client, useScan } from '../../window/page';
import { useView } from '../../window/view';
import type * as T from '../../ipc';
import { useIntro } from '../../window/scan_intro';
import { lensKey, useTreeRevision } from './query_keys';

export { dropSuperseded, useTreeRevision } from './query_keys';

type Client = typeof client;

const useScanId = (): number | null => useScan((s) => s.summary?.scanId ?? null);
const useRevision = (): number => useTreeRevision((s) => s.revision);

function useLens<R>(command: string, args: unknown, fetch: (c: Client) => Promise<R>, enabled = true) {
  const scanId = useScanId();
  const revision = useRevision();
  return useQuery({
    queryKey: lensKey(command, scanId ?? -1, revision, args),
    queryFn: () => fetch(client),
    enabled: enabled && scanId !== null,
  });
}

/** The canvas views' slice of a scan: its key and how it is asked, shared by the views and the early ask below. */
export const sliceQuery = (scanId: number, revision: number, args: T.ViewSliceArgs) => ({
  queryKey: lensKey('view_slice', scanId, revision, args),
  queryFn: () => client.viewSlice(args),
});

export const useSlice = (args: T.ViewSliceArgs, enabled = true) => {
  const scanId = useScanId();
  const revision = useRevision();
  return useQuery({ ...sliceQuery(scanId ?? -1, revision, args), enabled: enabled && scanId !== null });
};

const CANVAS_VIEWS: ReadonlySet<string> = new Set(['treemap', 'sunburst', 'flame', 'bubbles']);

/**
 * When a scan finishes into a canvas view, asks its slice at once, under the key the view will ask it by: the
 * native side answers while the page builds the map's screen, instead of after it. Answers the unsubscribe.
 */
export function askSliceOnDone(queries: QueryClient): () => void {
  return useScan.subscribe((state, before) => {
    const summary = state.summary;
    if (state.status !== 'ready' || !summary || summary === before.summary || before.status !== 'scanning') return;
    const { view, depth } = useView.getState();
    if (useIntro.getState().intro || !CANVAS_VIEWS.has(view)) return;
    void queries.prefetchQuery(sliceQuery(summary.scanId, useTreeRevision.getState().revision, { root: summary.root, depth }));
  });
}
export const useChildren = (args: T.ChildrenArgs, enabled = true) =>
  useLens('children', args, (c) => c.children(args), enabled);
export const useDetails = (id: number | null, enabled = true) =>
  useLens('node_details', { id }, (c) => c.nodeDetails(id ?? 0), enabled && id !== null);
export const useTopItems = (args: T.TopItemsArgs) => useLens('top_items', args, (c) => c.topItems(args));
export const usePathOf = (id: number) => useLens('path_of', { id }, (c) => c.pathOf(id));
export const useHistogram = (root: number, enabled = true) =>
  useLens('size_histogram', { root }, (c) => c.sizeHistogram(root), enabled);
export const useAgeSummary = (args: T.AgeSummaryArgs, enabled = true) =>
  useLens('age_summary', args, (c) => c.ageSummary(args), enabled);
export const useAncestors = (id: number) => useLens('ancestors', { id }, (c) => c.ancestors(id));

/** `children` of several folders, one cached request per folder. */
export function useChildrenOf(ids: readonly number[], limit: number) {
  const scanId = useScanId();
  const revision = useRevision();
  return useQueries({
    queries: ids.map((id) => ({
      queryKey: lensKey('children', scanId ?? -1, revision, { id, limit }),
      queryFn: () => client.children({ id, limit }),
      enabled: scanId !== null,
    })),
  });
}

/** The details of every id of a set, asked together: one answer per set. */
export function useDetailsOfSet(ids: readonly number[], enabled: boolean) {
  const key = [...ids];
  return useLens('node_details', { ids: key }, (c) => Promise.all(key.map((id) => c.nodeDetails(id))), enabled && ids.length > 0);
}
