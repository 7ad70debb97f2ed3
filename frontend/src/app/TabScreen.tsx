// What the main area shows for each tab: the screens of the features that have one, else the stand-ins.
import type { ComponentType } from 'react';
import { ComingModule, ToolPage } from '../features/coming/ComingScreen';
import { ActivityScreen } from '../features/activity/ActivityScreen';
import { AgentsScreen } from '../features/agents/AgentsScreen';
import { CleanupScreen } from '../features/cleanup/CleanupScreen';
import { ClutterScreen } from '../features/clutter/ClutterScreen';
import { StorageHistory } from '../features/history/StorageHistory';
import { SmartCareScreen } from '../features/smartcare/SmartCareScreen';
import { SpaceLensTab } from '../features/spacelens/SpaceLens';
import { MyToolsScreen } from '../features/tools/MyToolsScreen';
import { ApplicationsScreen } from '../features/applications/ApplicationsScreen';
import { ProtectionScreen } from '../features/protection/ProtectionScreen';
import { CloudScreen } from '../features/cloud/CloudScreen';
import { PerformanceScreen } from '../features/performance/PerformanceScreen';
import { MonitorScreen } from '../features/monitor/MonitorScreen';
import { DrivesPage } from '../features/drives/DrivesPage';
import { SnapshotsPage } from '../features/drives/SnapshotsPage';
import { TOOL_PAGE_TITLES, isModuleId, isToolPage } from '../ui/modules';

// One row per tab that has its own screen.
const SCREENS: Readonly<Record<string, ComponentType>> = {
  activity: ActivityScreen,
  agents: AgentsScreen,
  applications: ApplicationsScreen,
  cleanup: CleanupScreen,
  cloud: CloudScreen,
  clutter: ClutterScreen,
  drives: DrivesPage,
  monitor: MonitorScreen,
  performance: PerformanceScreen,
  protection: ProtectionScreen,
  smartcare: SmartCareScreen,
  snapshots: StorageHistoryPage,
  spacelens: SpaceLensTab,
  timemachine: SnapshotsPage,
  tools: MyToolsScreen,
};

function StorageHistoryPage() {
  return <ToolPage title={TOOL_PAGE_TITLES.snapshots}><StorageHistory /></ToolPage>;
}

export function TabScreen({ tab }: { tab: string }) {
  const Screen = SCREENS[tab];
  if (Screen) return <Screen />;
  if (isToolPage(tab)) return <ToolPage title={TOOL_PAGE_TITLES[tab]} />;
  if (isModuleId(tab)) return <ComingModule module={tab} />;
  return null;
}
