// Names of the page's icons mapped to the drawn glyphs, so screens name icons and never import the set.
import {
  Activity, AlignStartHorizontal, AppWindow, ArrowDownCircle, BarChart3, Blend, Bug, CalendarClock, CalendarDays,
  Camera, ChartBar, Check, CircleAlert, CircleCheck, CircleDot, Clock, Cloud, Copy, Database, Download, Eye, FileText,
  Files, Folder, FolderTree, GitFork, HardDrive, History, House, Image, LayoutDashboard, LayoutGrid, Layers, ListTree,
  Lock, Mail, Monitor, Package, PieChart, Power, RefreshCw, Rocket, Search, Settings, Shapes, Shield, Sparkles,
  Terminal, Trash, Trash2, Wrench, Zap, Smartphone, File, Hammer, Film, Globe, Disc, Boxes, PackageOpen, type LucideIcon,
} from 'lucide-react';
import { Hand, Puzzle } from 'lucide-react';

const ICONS: Readonly<Record<string, LucideIcon>> = {
  computer: Monitor, clean: Sparkles, shield: Shield, bolt: Zap, appstore: LayoutGrid, folder: Folder, pie: PieChart,
  cloud: Cloud, layers: Layers, chart: BarChart3, package: Package, update: RefreshCw, lock: Lock, rocket: Rocket,
  terminal: Terminal, download: Download, disk: HardDrive, copy: Copy, power: Power, mail: Mail, wrench: Wrench,
  bug: Bug, eye: Eye, image: Image, history: History, database: Database, schedule: CalendarClock, trash: Trash,
  search: Search, check: CircleCheck, sparkles: Sparkles, home: House, files: Files, settings: Settings,
  shapes: Shapes, 'trash-2': Trash2, activity: Activity, camera: Camera, 'arrow-down-circle': ArrowDownCircle,
  'file-text': FileText, 'layout-dashboard': LayoutDashboard, 'circle-dot': CircleDot,
  'align-start-horizontal': AlignStartHorizontal, blend: Blend, 'git-fork': GitFork, 'chart-bar': ChartBar,
  'calendar-days': CalendarDays, 'list-tree': ListTree, 'folder-tree': FolderTree, clock: Clock, alert: CircleAlert,
  tick: Check, app: AppWindow,
  phone: Smartphone, smartphone: Smartphone, file: File, hammer: Hammer, film: Film, browser: Globe, disc: Disc,
  boxes: Boxes, 'package-open': PackageOpen,
  globe: Globe, puzzle: Puzzle, hand: Hand,
};

export function Icon({ name, size = 18, className }: { name: string; size?: number; className?: string }) {
  const Glyph = ICONS[name] ?? Sparkles;
  return <Glyph size={size} strokeWidth={1.75} className={className} aria-hidden="true" />;
}
