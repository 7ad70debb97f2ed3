// What the main area shows for each tab.
import { ComingModule, SpaceLensStandIn, ToolPage } from '../features/coming/ComingScreen';
import { MyToolsScreen } from '../features/tools/MyToolsScreen';
import { CloudScreen } from '../features/cloud/CloudScreen';
import { PerformanceScreen } from '../features/performance/PerformanceScreen';
import { MonitorScreen } from '../features/monitor/MonitorScreen';
import { DrivesPage } from '../features/drives/DrivesPage';
import { SnapshotsPage } from '../features/drives/SnapshotsPage';
import { TOOL_PAGE_TITLES, isModuleId, isToolPage } from './modules';

export function TabScreen({ tab }: { tab: string }) {
  if (tab === 'tools') return <MyToolsScreen />;
  if (tab === 'spacelens') return <SpaceLensStandIn />;
  if (tab === 'monitor') return <MonitorScreen />;
  if (tab === 'drives') return <DrivesPage />;
  if (tab === 'timemachine') return <SnapshotsPage />;
  if (isToolPage(tab)) return <ToolPage title={TOOL_PAGE_TITLES[tab]} />;
  if (tab === 'cloud') return <CloudScreen />;
  if (tab === 'performance') return <PerformanceScreen />;
  if (isModuleId(tab)) return <ComingModule module={tab} />;
  return null;
}
