// The Cloud Cleanup store: the flow of the module pages, with the release of local copies as its work. It takes
// the client, the findings flag and the history as dependencies; use_cloud.ts binds the window's one.
import type { Client } from '../../ipc';
import type { CloudFolder } from '../../ipc/types';
import { createFlowStore, type FlowState } from '../../ui/review/flow';
import { errorText } from '../../ui/error_text';
import type { NewHistoryRecord } from '../../window/history';
import { outcomeOf, preselected, type ReleaseOutcome } from './rows';

export interface CloudState extends FlowState<string, string | null> {
  data: CloudFolder[] | null;
  outcome: ReleaseOutcome | null;
  scan(): Promise<CloudFolder[] | null>;
}

export interface CloudDeps {
  client: Pick<Client, 'cloudList' | 'cloudEvict'>;
  markFindings(module: string, flag: boolean): void;
  recordActivity(entry: NewHistoryRecord): void;
  /** The reading's shortest showing, so its step is seen (0 in tests). */
  minGatherMs?: number;
}

export function createCloudStore({ client, markFindings, recordActivity, minGatherMs = 900 }: CloudDeps) {
  const useCloudCleanup = createFlowStore<CloudState, CloudFolder[]>({
    section: null,
    own: () => ({ data: null, outcome: null }),
    async gather() {
      const providers = await client.cloudList();
      markFindings('cloud', providers.some((p) => p.localBytes > 0));
      return providers;
    },
    found: (providers, s) => ({ data: providers, selected: new Set(preselected(providers, Date.now() / 1000)),
      section: s.section ?? providers[0]?.root ?? null }),
    starting: { outcome: null },
    cleared: { outcome: null },
    scanFailed: 'Cloud folders could not be read.',
    minShowMs: minGatherMs,
  });

  async function releaseSelected(): Promise<void> {
    const { data, selected } = useCloudCleanup.getState();
    const paths = (data ?? []).flatMap((p) => p.largest.filter((f) => selected.has(f.path)).map((f) => f.path));
    if (paths.length === 0) return;
    useCloudCleanup.setState({ phase: 'working', error: null });
    try {
      const outcome = outcomeOf(await client.cloudEvict(paths));
      const providers = await client.cloudList().catch(() => data);
      const left = new Set(useCloudCleanup.getState().selected);
      for (const p of outcome.releasedPaths) left.delete(p);
      useCloudCleanup.setState({ phase: 'done', outcome, data: providers, selected: left });
      markFindings('cloud', false);
      if (outcome.bytes > 0)
        recordActivity({ module: 'cloud', kind: 'cleaned', bytes: outcome.bytes, items: outcome.released,
          label: 'Local copies removed — still in the cloud' });
    } catch (e) {
      useCloudCleanup.setState({ phase: 'review', error: errorText(e, 'The cloud files could not be released.') });
    }
  }

  return { useCloudCleanup, releaseSelected };
}
