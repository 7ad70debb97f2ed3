// What the main area shows for each tab.
import { ComingModule, SpaceLensStandIn, ToolPage } from '../features/coming/ComingScreen';
import { MyToolsScreen } from '../features/tools/MyToolsScreen';
import { ApplicationsScreen } from '../features/applications/ApplicationsScreen';
import { TOOL_PAGE_TITLES, isModuleId, isToolPage } from './modules';

export function TabScreen({ tab }: { tab: string }) {
  if (tab === 'tools') return <MyToolsScreen />;
  if (tab === 'spacelens') return <SpaceLensStandIn />;
  if (tab === 'applications') return <ApplicationsScreen />;
  if (isToolPage(tab)) return <ToolPage title={TOOL_PAGE_TITLES[tab]} />;
  if (isModuleId(tab)) return <ComingModule module={tab} />;
  return null;
}
