// One launch item's row, as Protection and Performance list it: removed the one way launch items are removed,
// or sent to Settings when Quindle cannot remove it and this system has a pane for it. Protection's row also says the item's level and shows it in
// the file manager; Performance's is the compact task row.
import { useState } from 'react';
import { client } from '../../window/page';
import { openSettingsPane, revealPath, settingsPaneOpens } from '../../ipc/services';
import type { StartupItem } from '../../ipc';
import { showNotice } from '../../window/notices';
import { AppIcon, Badge } from '../../ui/review/kit';
import { Icon } from '../../ui/icons';
import { showInFileManager } from '../../ui/file_manager';
import { recordActivity } from '../../window/history';
import { LEVEL_BADGES, LOGIN_ITEMS_SETTINGS, bundleOf, launchLine, needsAttention, removable, removalCost } from './rows';
import { removeLaunchItem } from './store';

export function LevelBadge({ level }: { level: keyof typeof LEVEL_BADGES }) {
  const b = LEVEL_BADGES[level];
  return <Badge tone={b.tone}>{b.text}</Badge>;
}

export interface LaunchItemRowProps {
  item: StartupItem;
  /** Takes the removed item out of the list that shows it. */
  onRemoved(id: string): void;
  /** Performance's compact row. */
  compact?: boolean;
}

export function LaunchItemRow({ item, onRemoved, compact = false }: LaunchItemRowProps) {
  const [busy, setBusy] = useState(false);
  const bundle = bundleOf(item.program);
  const remove = async () => {
    setBusy(true);
    const result = await removeLaunchItem(client, item, { module: compact ? 'performance' : 'protection', record: recordActivity });
    setBusy(false);
    showNotice(result.message, result.ok ? 'success' : 'neutral');
    if (result.ok) onRemoved(item.id);
  };
  const buttonClass = compact ? 'button button--small' : 'protection-button';
  const line = launchLine(item);
  const cost = removable(item) ? removalCost(item) : null;
  // An item Quindle cannot remove is sent to Settings where this system has such a pane; here it has none.
  const action = removable(item)
    ? <button type="button" className={buttonClass} disabled={busy} onClick={() => void remove()}>{busy ? 'Removing…' : 'Remove'}</button>
    : settingsPaneOpens(LOGIN_ITEMS_SETTINGS)
      ? <button type="button" className={buttonClass} onClick={() => void openSettingsPane(LOGIN_ITEMS_SETTINGS)}>Settings</button>
      : null;

  if (compact) {
    return (
      <li className="task-row">
        {bundle ? <AppIcon path={bundle} size={28} /> : <span />}
        <div>
          <div className="task-row__title">{item.name}{item.scope === 'system' && <Badge>All users</Badge>}
            {!item.enabled && <Badge>Off</Badge>}</div>
          <div className="task-row__body" title={line}>{line}</div>
          {cost && <div className="task-row__body">{cost}</div>}
        </div>
        {action}
      </li>
    );
  }
  const shownPath = item.plist ?? item.program;
  return (
    <li className="protection-row">
      {bundle ? <AppIcon path={bundle} size={32} />
        : <span className="protection-row__icon"><Icon name={item.kind === 'daemon' ? 'settings' : 'terminal'} size={18} /></span>}
      <span className="protection-row__text">
        <span className="protection-row__title">
          {item.name}
          {item.scope === 'system' && <> <Badge>All users</Badge></>}
          {!item.enabled && <> <Badge>Off</Badge></>}
          {needsAttention(item) && <> <LevelBadge level={item.level} /></>}
        </span>
        <span className="protection-row__meta" title={line}>{line}</span>
        {cost && <span className="protection-row__meta protection-row__cost" title={cost}>{cost}</span>}
      </span>
      {shownPath && (
        <button type="button" className="protection-icon-button" aria-label={showInFileManager(item.name)}
          onClick={() => void revealPath(shownPath)}><Icon name="folder" size={15} /></button>
      )}
      {action}
    </li>
  );
}
