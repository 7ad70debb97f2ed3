// New-findings flags per module, in memory only; set by the module stores, read by the sidebar.
import { create } from 'zustand';

interface FindingsState {
  flags: Record<string, boolean>;
}

export const useNewFindings = create<FindingsState>()(() => ({ flags: {} }));

export function markFindings(module: string, flag: boolean): void {
  useNewFindings.setState((s) => ({ flags: { ...s.flags, [module]: flag } }));
}
