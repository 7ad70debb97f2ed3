// What the main area shows for each tab.
import { ComingModule, ToolPage } from '../features/coming/ComingScreen';
import { SpaceLensTab } from '../features/spacelens/SpaceLens';
import { MyToolsScreen } from '../features/tools/MyToolsScreen';
import { ProtectionScreen } from '../features/protection/ProtectionScreen';
import { TOOL_PAGE_TITLES, isModuleId, isToolPage } from './modules';

export function TabScreen({ tab }: { tab: string }) {
  if (tab === 'tools') return <MyToolsScreen />;
  if (tab === 'spacelens') return <SpaceLensTab />;
  if (tab === 'protection') return <ProtectionScreen />;
  if (isToolPage(tab)) return <ToolPage title={TOOL_PAGE_TITLES[tab]} />;
  if (isModuleId(tab)) return <ComingModule module={tab} />;
  return null;
}
