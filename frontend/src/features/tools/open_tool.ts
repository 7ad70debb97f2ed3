// Where a tool card leads: a tab, or a module's review at a section through the module's own entry.
import { moduleEntry } from '../../window/entries';
import { setTab } from '../../window/view';
import type { Tool } from './tools';

export async function openTool(tool: Tool): Promise<void> {
  if ('tab' in tool.target) {
    setTab(tool.target.tab);
    return;
  }
  const { module, section } = tool.target;
  setTab(module);
  await moduleEntry(module)?.openSection?.(section);
}
