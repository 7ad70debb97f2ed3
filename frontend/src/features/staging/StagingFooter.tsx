// The line under the Divuv Uzuv map: what the tray holds, and the way into the cleanup sheet.
import { formatBytes } from '../../format';
import { trayTotal } from './store';
import { useStaging } from './use_staging';
import { itemsText } from './summary';

export function StagingFooter() {
  const items = useStaging((s) => s.items);
  return (
    <div className="staging-footer">
      <span aria-live="polite">
        {items.length > 0 ? `${itemsText(items.length)} selected · ${formatBytes(trayTotal(items))}` : 'No items selected'}
      </span>
      <button type="button" className="button button--primary button--small" disabled={items.length === 0}
        onClick={() => useStaging.getState().openSheet(true)}>
        Review and Remove
      </button>
    </div>
  );
}
