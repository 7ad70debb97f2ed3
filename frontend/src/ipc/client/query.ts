// Questions about the scanned tree, Rired Iroz's figures and the easy wins.
import { parseSlice, type ViewSlice } from "../../slice/reader";
import type * as T from "../types";
import { withOptional, type Calls } from "./calls";

export const QUERY_COMMANDS = [
  "view_slice", "children", "find", "find_ids", "path_of", "id_of_path", "ancestors", "node_details", "top_items",
  "age_summary", "size_histogram", "smart_care", "easy_wins",
] as const;

export const queryCommands = ({ call, binary }: Calls) => ({
  async viewSlice(args: T.ViewSliceArgs): Promise<{ slice: ViewSlice; buffer: ArrayBuffer }> {
    const buffer = await binary("view_slice", { ...args });
    return { slice: parseSlice(buffer), buffer };
  },
  children: (args: T.ChildrenArgs) => call<T.NodeRow[]>("children", { ...args }),
  nodeDetails: (id: number) => call<T.NodeDetails>("node_details", { id }),
  topItems: (args: T.TopItemsArgs) => call<T.NodeRow[]>("top_items", { ...args }),
  ageSummary: (args: T.AgeSummaryArgs) => call<T.AgeSummary>("age_summary", { ...args }),
  sizeHistogram: (root: number) => call<T.SizeHistogram>("size_histogram", { root }),
  find: (queryText: string, limit?: number) => call<T.NodeRow[]>("find", withOptional({ queryText }, { limit })),
  findIds: (queryText: string) => call<number[]>("find_ids", { queryText }),
  idOfPath: (path: string) => call<number | null>("id_of_path", { path }),
  pathOf: (id: number) => call<string>("path_of", { id }),
  ancestors: (id: number) => call<T.NodeRow[]>("ancestors", { id }),
  smartCare: (largeMediaBytes: number, exclusions: string[]) => call<T.SmartCare>("smart_care", { largeMediaBytes, exclusions }),
  easyWins: (largeMediaBytes: number, exclusions: string[]) => call<T.EasyWinGroup[]>("easy_wins", { largeMediaBytes, exclusions }),
});
