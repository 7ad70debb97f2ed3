// The table of modules, sections and tabs the frame navigates between. Plain data and pure lookups.

export type ModuleId =
  | 'smartcare'
  | 'cleanup'
  | 'protection'
  | 'performance'
  | 'applications'
  | 'clutter'
  | 'spacelens'
  | 'cloud'
  | 'tools'
  | 'activity';

export type IconName =
  | 'computer' | 'clean' | 'shield' | 'bolt' | 'appstore' | 'folder' | 'pie' | 'cloud' | 'layers' | 'chart'
  | 'package' | 'update' | 'lock' | 'rocket' | 'terminal' | 'download' | 'disk' | 'copy' | 'power' | 'mail'
  | 'wrench' | 'bug' | 'eye' | 'image' | 'history' | 'database' | 'schedule' | 'trash' | 'search' | 'check'
  | 'sparkles' | 'home' | 'files' | 'settings';

export interface Feature {
  icon: IconName;
  label: string;
}

export interface ModuleRecord {
  id: ModuleId;
  label: string;
  title: string;
  blurb: string;
  rail: IconName;
  features: Feature[];
}

const feature = (icon: IconName, label: string): Feature => ({ icon, label });

export const MODULES: Record<ModuleId, ModuleRecord> = {
  smartcare: {
    id: 'smartcare', label: 'Rired Iroz', title: 'Rired Iroz', rail: 'computer',
    blurb: 'One scan that checks everything: junk, threats, maintenance, apps and clutter. Then one press for what is safe, and the rest waits for you.',
    features: [feature('clean', 'Cleanup'), feature('shield', 'Protection'), feature('bolt', 'Performance'),
      feature('appstore', 'Applications'), feature('folder', 'My Clutter')],
  },
  cleanup: {
    id: 'cleanup', label: 'Cleanup', title: 'Junk Cleanup', rail: 'clean',
    blurb: 'Clear the caches, logs and leftovers your computer piles up, and get back space you did not know you had.',
    features: [feature('database', 'System Junk'), feature('terminal', 'Developer Data'), feature('trash', 'Trash Bins')],
  },
  protection: {
    id: 'protection', label: 'Protection', title: 'Protection', rail: 'shield',
    blurb: 'Check your programs against Quindle’s own known-malware signatures, find hidden launch items, clear what browsers remember, and see which apps can reach what.',
    features: [feature('bug', 'Known-Malware Check'), feature('eye', 'Privacy Check'),
      feature('lock', 'Application Permissions')],
  },
  performance: {
    id: 'performance', label: 'Performance', title: 'Performance', rail: 'bolt',
    blurb: 'See how your computer is running and decide what starts when you log in.',
    features: [feature('wrench', 'Maintenance Tasks'), feature('power', 'Login Items'),
      feature('rocket', 'Background Items')],
  },
  applications: {
    id: 'applications', label: 'Applications', title: 'Applications', rail: 'appstore',
    blurb: 'Take control of your apps. Remove them completely, keep them current, and clear what uninstalled apps left behind.',
    features: [feature('trash', 'App Uninstaller'), feature('update', 'App Updater'),
      feature('package', 'File Leftovers')],
  },
  clutter: {
    id: 'clutter', label: 'My Clutter', title: 'My Clutter', rail: 'folder',
    blurb: 'Sort through your files and cut the mess in a few clicks: big forgotten files, copies, lookalike photos and old downloads.',
    features: [feature('disk', 'Large Files'), feature('copy', 'Duplicates'), feature('image', 'Similar Images'),
      feature('download', 'Downloads')],
  },
  spacelens: {
    id: 'spacelens', label: 'Divuv Uzuv', title: 'Divuv Uzuv', rail: 'pie',
    blurb: 'See what takes up your disk at a glance, then open any folder to find what is worth keeping.',
    features: [feature('pie', 'Visual Storage Map'), feature('eye', 'Hidden Files Uncovered'),
      feature('folder', 'Large Folders Overview')],
  },
  cloud: {
    id: 'cloud', label: 'Cloud Cleanup', title: 'Cloud Cleanup', rail: 'cloud',
    blurb: 'See what iCloud Drive, Google Drive, Dropbox and OneDrive keep on this computer, and keep iCloud files in the cloud only where iCloud runs. Nothing is deleted from the cloud.',
    features: [feature('cloud', 'iCloud Drive'), feature('files', 'Google Drive, Dropbox and OneDrive'),
      feature('download', 'Downloaded copies')],
  },
  tools: {
    id: 'tools', label: 'My Tools', title: 'My Tools', rail: 'layers', features: [],
    blurb: 'Quick tools for focused jobs: clean up, protect and maintain your computer in a few clicks.',
  },
  activity: {
    id: 'activity', label: 'My Activity', title: 'My Activity', rail: 'chart', features: [],
    blurb: 'How your computer is doing, and everything Quindle has done for it.',
  },
};

// Keyboard order: section n has the key ⌘n, the tenth ⌘0.
export const SECTIONS: readonly ModuleId[] = [
  'smartcare', 'cleanup', 'protection', 'performance', 'applications', 'clutter', 'spacelens', 'cloud', 'tools',
  'activity',
];

export const sectionKey = (index: number): string => `⌘${(index + 1) % 10}`;

export const SIDEBAR_GROUPS: readonly { label: string; modules: readonly ModuleId[] }[] = [
  { label: 'Overview', modules: ['smartcare', 'activity'] },
  { label: 'Free up space', modules: ['cleanup', 'clutter', 'cloud', 'spacelens'] },
  { label: 'Look after', modules: ['protection', 'performance', 'applications'] },
  { label: 'More', modules: ['tools'] },
];

export const TAB_ALIASES: Readonly<Record<string, string>> = {
  home: 'smartcare',
  explore: 'spacelens',
  duplicates: 'clutter',
  security: 'protection',
};

export const resolveTab = (id: string): string => TAB_ALIASES[id] ?? id;

export type ToolPageTab = 'agents' | 'monitor' | 'snapshots' | 'drives' | 'timemachine';

export const TOOL_PAGE_TITLES: Readonly<Record<ToolPageTab, string>> = {
  agents: 'Coding Agents',
  monitor: 'Live Monitor',
  snapshots: 'Storage History',
  drives: 'External Drives',
  timemachine: 'Local Snapshots',
};

export const isToolPage = (tab: string): tab is ToolPageTab => Object.hasOwn(TOOL_PAGE_TITLES, tab);

export const isModuleId = (id: string): id is ModuleId => Object.hasOwn(MODULES, id);

export function moduleOfTab(tab: string): string {
  if (tab === 'monitor') return 'performance';
  if (isToolPage(tab)) return 'tools';
  return tab;
}
