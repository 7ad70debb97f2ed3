// What the main area shows for each tab: the screens of the features that have one, else the stand-ins.
import type { ComponentType } from 'react';
import { ComingModule, ToolPage } from '../features/coming/ComingScreen';
import { AgentsScreen } from '../features/agents/AgentsScreen';
import { CleanupScreen } from '../features/cleanup/CleanupScreen';
import { SpaceLensTab } from '../features/spacelens/SpaceLens';
import { MyToolsScreen } from '../features/tools/MyToolsScreen';
import { CloudScreen } from '../features/cloud/CloudScreen';
import { PerformanceScreen } from '../features/performance/PerformanceScreen';
import { MonitorScreen } from '../features/monitor/MonitorScreen';
import { DrivesPage } from '../features/drives/DrivesPage';
import { SnapshotsPage } from '../features/drives/SnapshotsPage';
import { TOOL_PAGE_TITLES, isModuleId, isToolPage } from './modules';

// One row per tab that has its own screen.
const SCREENS: Readonly<Record<string, ComponentType>> = {
  agents: AgentsScreen,
  cleanup: CleanupScreen,
  cloud: CloudScreen,
  drives: DrivesPage,
  monitor: MonitorScreen,
  performance: PerformanceScreen,
  spacelens: SpaceLensTab,
  timemachine: SnapshotsPage,
  tools: MyToolsScreen,
};

export function TabScreen({ tab }: { tab: string }) {
  const Screen = SCREENS[tab];
  if (Screen) return <Screen />;
  if (isToolPage(tab)) return <ToolPage title={TOOL_PAGE_TITLES[tab]} />;
  if (isModuleId(tab)) return <ComingModule module={tab} />;
  return null;
}
