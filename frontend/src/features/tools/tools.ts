// The My Tools catalogue: what each card says and where it leads. No React, no client.
import type { IconName, ModuleId } from '../../ui/modules';

export type ToolCategory = 'clean' | 'files' | 'apps' | 'protect' | 'maintain' | 'insight';

export const TOOL_CATEGORIES: readonly { id: ToolCategory; label: string }[] = [
  { id: 'clean', label: 'Free up space' },
  { id: 'files', label: 'Your files' },
  { id: 'apps', label: 'Applications' },
  { id: 'protect', label: 'Protection and privacy' },
  { id: 'maintain', label: 'Maintenance' },
  { id: 'insight', label: 'Insight' },
];

// A tool either opens a tab, or leads into a module's review at a section (a group for Cleanup).
export type ToolTarget = { tab: string } | { module: ModuleId; section: string };

export interface Tool {
  id: string;
  category: ToolCategory;
  title: string;
  body: string;
  icon: IconName;
  room: ModuleId;
  target: ToolTarget;
}

export const toolWord = (tool: Tool): 'Open' | 'Scan' => ('tab' in tool.target ? 'Open' : 'Scan');

const into = (module: ModuleId, section: string): ToolTarget => ({ module, section });

export const TOOLS: readonly Tool[] = [
  { id: 'leftovers', category: 'apps', title: 'App Leftovers', icon: 'package', room: 'applications',
    body: 'Find and remove what apps left behind, even after the app itself is gone.',
    target: into('applications', 'leftovers') },
  { id: 'updater', category: 'apps', title: 'App Updater', icon: 'update', room: 'applications',
    body: 'See which of your apps have newer versions, and get them.', target: into('applications', 'updater') },
  { id: 'permissions', category: 'protect', title: 'Application Permissions', icon: 'lock', room: 'protection',
    body: 'Check which apps can use your camera, microphone, location and screen.',
    target: into('protection', 'permissions') },
  { id: 'background', category: 'maintain', title: 'Background Items', icon: 'rocket', room: 'performance',
    body: 'Manage the helpers and agents that run without a window.', target: into('performance', 'background') },
  { id: 'agents', category: 'insight', title: 'Coding Agents', icon: 'terminal', room: 'tools',
    body: 'What Claude Code, Codex and other agents keep on your disk, and what they cost.', target: { tab: 'agents' } },
  { id: 'downloads', category: 'files', title: 'Downloads', icon: 'download', room: 'clutter',
    body: 'Review spent installers and one-time files piling up in Downloads.', target: into('clutter', 'downloads') },
  { id: 'drives', category: 'maintain', title: 'External Drives', icon: 'disk', room: 'tools',
    body: 'See what each connected drive holds, empty its own Trash, and eject it safely.', target: { tab: 'drives' } },
  { id: 'duplicates', category: 'files', title: 'Duplicate Finder', icon: 'copy', room: 'clutter',
    body: 'Remove byte-for-byte copies of files kept in different places.', target: into('clutter', 'duplicates') },
  { id: 'large', category: 'files', title: 'Large and Old Files', icon: 'disk', room: 'clutter',
    body: 'Find big files you have not opened in a long time.', target: into('clutter', 'large') },
  { id: 'login', category: 'maintain', title: 'Login Items', icon: 'power', room: 'performance',
    body: 'Choose which apps open by themselves when you log in.', target: into('performance', 'login') },
  { id: 'maintenance', category: 'maintain', title: 'Maintenance Tasks', icon: 'wrench', room: 'performance',
    body: 'Flush the DNS cache, rebuild font and thumbnail caches and run the system’s own upkeep.', target: into('performance', 'tasks') },
  { id: 'malware', category: 'protect', title: 'Malware Finder', icon: 'bug', room: 'protection',
    body: 'Check the programs on this computer against Quindle’s own malware signatures. It finds known malware; it is not real-time protection.',
    target: into('protection', 'malware') },
  { id: 'monitor', category: 'insight', title: 'Live Monitor', icon: 'chart', room: 'performance',
    body: 'Processor, memory, disk and battery, second by second, and what is using them.', target: { tab: 'monitor' } },
  { id: 'privacy', category: 'protect', title: 'Privacy Items', icon: 'eye', room: 'protection',
    body: 'Clear browsing history, caches and the recent-items lists your desktop keeps.', target: into('protection', 'privacy') },
  { id: 'similar', category: 'files', title: 'Similar Images', icon: 'image', room: 'clutter',
    body: 'Find lookalike photos — bursts and retakes — and keep only the best.', target: into('clutter', 'similar') },
  { id: 'snapshots', category: 'insight', title: 'Storage History', icon: 'history', room: 'tools',
    body: 'Compare snapshots of your disk over time to see what grew.', target: { tab: 'snapshots' } },
  { id: 'space', category: 'insight', title: 'Divuv Uzuv', icon: 'pie', room: 'spacelens',
    body: 'A map of what fills your disk, folder by folder.', target: { tab: 'spacelens' } },
  { id: 'junk', category: 'clean', title: 'System Junk', icon: 'database', room: 'cleanup',
    body: 'Remove caches, logs and developer data that pile up and rebuild on their own.',
    target: into('cleanup', 'caches') },
  { id: 'tm', category: 'clean', title: 'Local Snapshots', icon: 'schedule', room: 'tools',
    body: 'See and delete the local snapshots snapper keeps of the system disk, where it keeps them.',
    target: { tab: 'timemachine' } },
  { id: 'trash', category: 'clean', title: 'Trash Bins', icon: 'trash', room: 'cleanup',
    body: 'Empty the Trash on your computer and on every connected drive.', target: into('cleanup', 'trash') },
  { id: 'uninstaller', category: 'apps', title: 'Uninstaller', icon: 'appstore', room: 'applications',
    body: 'Remove apps completely, with everything they keep in your home folder.',
    target: into('applications', 'uninstaller') },
];

export function matchTools(tools: readonly Tool[], query: string): Tool[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [...tools];
  return tools.filter((tool) => `${tool.title} ${tool.body}`.toLowerCase().includes(q));
}

export function groupTools(tools: readonly Tool[]): { id: ToolCategory; label: string; tools: Tool[] }[] {
  return TOOL_CATEGORIES.map((c) => ({ ...c, tools: tools.filter((t) => t.category === c.id) })).filter(
    (g) => g.tools.length > 0,
  );
}
