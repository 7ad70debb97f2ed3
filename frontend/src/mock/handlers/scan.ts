// The mock engine's answers for the scanner and the size tree.
import * as F from "../fixtures";
import type { MockState } from "../state";
import type { Handlers } from "../shared";

export const scanAnswers = (state: MockState): Handlers => ({
  scan_start: (a) => state.startScan(a),
  scan_cancel: () => (state.cancelled.add("scan"), null),
  tree_summary: () => state.summaryOf(state.needTree(), state.scanId, 0),
  last_scan: () => state.lastScan,
  save_findings: (a) => {
    if (state.lastScan && state.lastScan.summary.rootPath === a.rootPath) state.lastScan.findings = a.findings ?? null;
    return null;
  },
  volumes_list: () => [F.volumes(0)[0], ...state.drives],
});
