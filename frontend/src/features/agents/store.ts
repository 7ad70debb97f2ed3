// The agents store: the last reading of `agents_scan`, reused for five minutes, with its progress and failure.
import { create } from 'zustand';
import type { AgentsMessage, AgentsReport, Client } from '../../ipc';
import { errorText } from '../../ui/error_text';
import { READ_FAILED, REUSE_MS } from './rows';

export interface AgentsState {
  report: AgentsReport | null;
  reading: boolean;
  progress: AgentsMessage | null;
  error: string | null;
  readAt: number | null;
  /** Reads unless a reading runs or, without `force`, the last one is less than five minutes old. */
  read(force?: boolean): Promise<void>;
}

export interface AgentsDeps {
  client: Pick<Client, 'agentsScan'>;
  now(): number;
}

export function createAgentsStore(deps: AgentsDeps) {
  return create<AgentsState>()((set, get) => ({
    report: null,
    reading: false,
    progress: null,
    error: null,
    readAt: null,
    async read(force = false) {
      const { reading, readAt } = get();
      if (reading || (!force && readAt !== null && deps.now() - readAt < REUSE_MS)) return;
      set({ reading: true, error: null, progress: null });
      try {
        const report = await deps.client.agentsScan((message) => {
          if (get().reading) set({ progress: message });
        });
        set({ report, readAt: deps.now(), reading: false, progress: null });
      } catch (e) {
        set({ error: errorText(e, READ_FAILED), reading: false });
      }
    },
  }));
}
