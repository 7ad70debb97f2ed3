// What the main area shows for each tab.
import { ComingModule, SpaceLensStandIn, ToolPage } from '../features/coming/ComingScreen';
import { MyToolsScreen } from '../features/tools/MyToolsScreen';
import { CleanupScreen } from '../features/cleanup/CleanupScreen';
import { TOOL_PAGE_TITLES, isModuleId, isToolPage } from './modules';

export function TabScreen({ tab }: { tab: string }) {
  if (tab === 'tools') return <MyToolsScreen />;
  if (tab === 'cleanup') return <CleanupScreen />;
  if (tab === 'spacelens') return <SpaceLensStandIn />;
  if (isToolPage(tab)) return <ToolPage title={TOOL_PAGE_TITLES[tab]} />;
  if (isModuleId(tab)) return <ComingModule module={tab} />;
  return null;
}
