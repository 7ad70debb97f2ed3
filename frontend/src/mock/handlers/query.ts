// The mock engine's answers for the tree queries, Rired Iroz's figures and the easy wins.
import type * as T from "../../ipc/types";
import * as F from "../fixtures";
import { encodeSlice } from "../slice_writer";
import type { MockState } from "../state";
import type { Handlers } from "../shared";

export const queryAnswers = (state: MockState): Handlers => ({
  view_slice: (a) => {
    const tree = state.needTree();
    return encodeSlice(tree.slice(Number(a.root), Number(a.depth ?? 1), a.maxNodes == null ? 6000 : Number(a.maxNodes), a.minFraction == null ? 0.0005 : Number(a.minFraction)));
  },
  children: (a) => {
    const [tree, id] = state.node(a);
    return tree.children(id, Number(a.offset ?? 0), Number(a.limit ?? 500), String(a.sort ?? "size"));
  },
  node_details: (a) => {
    const [tree, id] = state.node(a);
    return tree.details(id);
  },
  top_items: (a) => {
    const [tree, id] = state.node(a, "root");
    return tree.top(id, (a.mode as T.TopMode) ?? "files", Number(a.limit ?? 200));
  },
  age_summary: (a) => {
    const [tree, id] = state.node(a, "root");
    return tree.ages(id, Number(a.staleMinBytes ?? 25_000_000), Number(a.staleMinDays ?? 365));
  },
  size_histogram: (a) => {
    const [tree, id] = state.node(a, "root");
    return tree.histogram(id);
  },
  find: (a) => state.needTree().find(String(a.queryText ?? ""), Number(a.limit ?? 200)),
  find_ids: (a) => {
    const tree = state.needTree();
    const ids = new Set<number>();
    for (const row of tree.find(String(a.queryText ?? ""), 100_000)) tree.ancestors(row.id).forEach((i) => ids.add(i));
    return [...ids];
  },
  id_of_path: (a) => state.needTree().idOf(String(a.path ?? "")),
  path_of: (a) => {
    const [tree, id] = state.node(a);
    return tree.pathOf(id);
  },
  ancestors: (a) => {
    const [tree, id] = state.node(a);
    return tree.ancestors(id).map((i) => tree.row(i));
  },
  smart_care: (a) => F.smartCare(state.easyWins(a)),
  easy_wins: (a) => state.easyWins(a),
});
