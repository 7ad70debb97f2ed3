// What the main area shows for each tab.
import { ComingModule, ToolPage } from '../features/coming/ComingScreen';
import { AgentsScreen } from '../features/agents/AgentsScreen';
import { StorageHistory } from '../features/history/StorageHistory';
import { SpaceLensTab } from '../features/spacelens/SpaceLens';
import { MyToolsScreen } from '../features/tools/MyToolsScreen';
import { TOOL_PAGE_TITLES, isModuleId, isToolPage } from './modules';

export function TabScreen({ tab }: { tab: string }) {
  if (tab === 'tools') return <MyToolsScreen />;
  if (tab === 'spacelens') return <SpaceLensTab />;
  if (tab === 'agents') return <AgentsScreen />;
  if (tab === 'snapshots') return <ToolPage title={TOOL_PAGE_TITLES.snapshots}><StorageHistory /></ToolPage>;
  if (isToolPage(tab)) return <ToolPage title={TOOL_PAGE_TITLES[tab]} />;
  if (isModuleId(tab)) return <ComingModule module={tab} />;
  return null;
}
