// Figures that Rired Iroz and My Activity read off the module stores' state: bytes of the junk report by safety,
// the developer shelf's review bytes, the maintenance tasks by kind. Pure, over the stores' own records.
import type { MaintenanceTask, Safety } from '../../ipc';
import type { DisplayGroup } from '../cleanup/groups';
import { pickedTasks, quietTasks } from '../performance/rows';

export interface JunkFigures {
  /** Bytes of items of each safety, and the selected ones among the safe. */
  safe: number;
  safeSelected: number;
  review: number;
  protected: number;
  protectedCount: number;
  developerReview: number;
  developerGroup: string | null;
}

export function junkFigures(groups: readonly DisplayGroup[], selected: ReadonlySet<string>): JunkFigures {
  const f: JunkFigures = {
    safe: 0, safeSelected: 0, review: 0, protected: 0, protectedCount: 0, developerReview: 0, developerGroup: null,
  };
  const add: Record<Safety, (bytes: number, path: string) => void> = {
    safe: (bytes, path) => {
      f.safe += bytes;
      if (selected.has(path)) f.safeSelected += bytes;
    },
    review: (bytes) => (f.review += bytes),
    protected: (bytes) => {
      f.protected += bytes;
      f.protectedCount += 1;
    },
  };
  for (const group of groups) {
    if (group.shelf === 'developer' && f.developerGroup === null) f.developerGroup = group.key;
    for (const item of group.items) {
      add[item.safety](item.bytes, item.path);
      if (group.shelf === 'developer' && item.safety === 'review') f.developerReview += item.bytes;
    }
  }
  return f;
}

export interface TaskFigures {
  quiet: string[];
  /** Selected, available tasks that need the administrator password. */
  password: number;
  recommended: number;
}

export function taskFigures(tasks: readonly MaintenanceTask[], selected: ReadonlySet<string>): TaskFigures {
  return {
    quiet: quietTasks(tasks, selected),
    password: pickedTasks(tasks, selected).filter((t) => t.needsAdmin).length,
    recommended: tasks.filter((t) => t.recommended && !t.unavailable).length,
  };
}
