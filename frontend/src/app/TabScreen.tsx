// What the main area shows for each tab: its feature's screen; nothing for a tab no screen answers (an old route).
import { Suspense, type ComponentType } from 'react';
import { later, loadWhenIdle, type IdleTurn, type LaterComponent } from './later';
import { ToolPage } from '../ui/ToolPage';
import { SmartCareScreen } from '../features/smartcare/SmartCareScreen';
import { TOOL_PAGE_TITLES, type ModuleId, type ToolPageTab } from '../ui/modules';
import { openTools } from '../window/view';

// One row per module and tool page, and the type checks none is missing. A screen's code is loaded when its tab
// first opens, or before in idle time; the home screen, the first shown, comes with the page.
const SCREENS: Readonly<Record<string, ComponentType | LaterComponent>> = {
  activity: later(() => import('../features/activity/ActivityScreen'), (m) => m.ActivityScreen),
  agents: later(() => import('../features/agents/AgentsScreen'), (m) => m.AgentsScreen),
  applications: later(() => import('../features/applications/ApplicationsScreen'), (m) => m.ApplicationsScreen),
  cleanup: later(() => import('../features/cleanup/CleanupScreen'), (m) => m.CleanupScreen),
  cloud: later(() => import('../features/cloud/CloudScreen'), (m) => m.CloudScreen),
  clutter: later(() => import('../features/clutter/ClutterScreen'), (m) => m.ClutterScreen),
  drives: later(() => import('../features/drives/DrivesPage'), (m) => m.DrivesPage),
  monitor: later(() => import('../features/monitor/MonitorScreen'), (m) => m.MonitorScreen),
  performance: later(() => import('../features/performance/PerformanceScreen'), (m) => m.PerformanceScreen),
  protection: later(() => import('../features/protection/ProtectionScreen'), (m) => m.ProtectionScreen),
  smartcare: SmartCareScreen,
  snapshots: later(() => import('../features/history/StorageHistory'), (m) => function StorageHistoryPage() {
    return <ToolPage title={TOOL_PAGE_TITLES.snapshots} onBack={openTools}><m.StorageHistory /></ToolPage>;
  }),
  spacelens: later(() => import('../features/spacelens/SpaceLens'), (m) => m.SpaceLensTab),
  timemachine: later(() => import('../features/drives/SnapshotsPage'), (m) => m.SnapshotsPage),
  tools: later(() => import('../features/tools/MyToolsScreen'), (m) => m.MyToolsScreen),
} satisfies Record<ModuleId | ToolPageTab, ComponentType | LaterComponent>;

export function TabScreen({ tab }: { tab: string }) {
  const Screen = SCREENS[tab];
  return Screen ? <Suspense fallback={null}><Screen /></Suspense> : null;
}

/** Loads every screen's code in `idle`'s turns, so a tab opened later needs no wait. */
export const loadScreensWhenIdle = (idle?: IdleTurn): void =>
  loadWhenIdle(Object.values(SCREENS).filter((s): s is LaterComponent => 'load' in s), idle);
