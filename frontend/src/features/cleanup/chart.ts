// The Cleanup hero chart: what a finished clean removed and held, else the junk report by kind.
import type { Transaction } from '../../ipc';
import { branch, foldSmall, lastComponent, present, type ChartNode } from '../../ui/charts/data';
import type { DisplayGroup, ShelfId } from './groups';

const SHELF_NAMES: readonly { name: string; shelves: readonly ShelfId[] }[] = [
  { name: 'Developer', shelves: ['developer'] },
  { name: 'Mail', shelves: ['mail'] },
  { name: 'Trash', shelves: ['trash'] },
  { name: 'System', shelves: ['system', 'apps', 'devices'] },
];

// Root "Junk": shelves, then groups, then each group's safe items folded to six.
export function junkChart(groups: readonly DisplayGroup[]): ChartNode {
  const shelves = SHELF_NAMES.map(({ name, shelves: ids }) => branch(name, present(groups
    .filter((g) => ids.includes(g.shelf))
    .map((g) => branch(g.label, foldSmall(g.items.filter((i) => i.safety === 'safe')
      .map((i) => ({ name: i.name, value: i.bytes })), 6, 'Smaller items'))))));
  return { name: 'Junk', children: present(shelves) };
}

const wasTaken = (outcome: string): boolean => outcome === 'removed' || outcome === 'held';

// Root "Cleaned": the transaction's categories, then the items it removed or moved to Recovery.
export function cleanedChart(tx: Transaction): ChartNode {
  const byCategory = new Map<string, ChartNode[]>();
  for (const item of tx.items) {
    if (!wasTaken(item.outcome)) continue;
    const list = byCategory.get(item.category) ?? [];
    list.push({ name: lastComponent(item.path), value: item.bytesDone,
      hint: item.outcome === 'held' ? 'Moved to Recovery' : 'Removed for good' });
    byCategory.set(item.category, list);
  }
  const categories = [...byCategory].map(([name, items]) => branch(name, foldSmall(items, 6, 'Smaller items')));
  return { name: 'Cleaned', children: present(categories) };
}

export const cleanedBytes = (tx: Transaction): number => tx.bytesRemoved + tx.bytesHeld;

// A section names a group, or a shelf standing for its first group ("developer" for the first developer tool).
export function groupKeyFor(groups: readonly Pick<DisplayGroup, 'key' | 'shelf'>[], section: string): string {
  if (groups.some((g) => g.key === section)) return section;
  return groups.find((g) => g.shelf === section)?.key ?? section;
}
