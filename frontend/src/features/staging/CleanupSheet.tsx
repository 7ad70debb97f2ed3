// The cleanup sheet: the staged items confirmed and removed together, with the dialog that asks first when
// the clean deletes for good, touches personal data or is large.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { AlertTriangle, X } from 'lucide-react';
import { formatBytes, formatCountNoun } from '../../format';
import { useTildePath } from '../../window/home';
import { showNotice } from '../../window/notices';
import { Dialog, SideSheet } from '../../ui/overlays';
import { useScan } from '../../window/page';
import { useSettings } from '../../settings';
import { cssVars } from '../../ui/css_vars';
import { useVirtualizer } from '../spacelens/virtual';
import { trayTotal, type StagedItem } from './store';
import { useStaging } from './use_staging';
import { BIG_BYTES, itemsText, needsConfirmation, runMessage } from './summary';

export function CleanupSheet() {
  const items = useStaging((s) => s.items);
  const open = useStaging((s) => s.sheetOpen);
  const running = useStaging((s) => s.running);
  const progressIndex = useStaging((s) => s.progressIndex);
  const deleteImmediately = useSettings((s) => s.deleteImmediately);
  const tilde = useTildePath();
  const [asking, setAsking] = useState(false);
  // A run redraws the sheet every frame: what depends on the items alone is counted once per change of them.
  const total = useMemo(() => trayTotal(items), [items]);
  const done = Math.max(0, progressIndex);
  const cancelAsking = useCallback(() => setAsking(false), []);

  const run = useCallback(async () => {
    const staging = useStaging.getState();
    if (staging.running) return;
    const tx = await staging.execute(deleteImmediately);
    setAsking(false);
    if (!tx) return;
    const message = runMessage(tx);
    const failed = tx.items.filter((i) => i.outcome === 'failed').length;
    if (failed > 0) {
      showNotice(`${message} ${itemsText(failed)} could not be removed.`);
    } else {
      useStaging.getState().openSheet(false);
      showNotice(message, 'success');
    }
    void useScan.getState().refreshSummary();
  }, [deleteImmediately]);

  function press() {
    if (running || items.length === 0) return;
    if (needsConfirmation(items, deleteImmediately)) setAsking(true);
    else void run();
  }

  return (
    <>
      <SideSheet
        open={open}
        // A running clean keeps its sheet: the tray must not lose sight of it.
        onClose={() => !running && useStaging.getState().openSheet(false)}
        title="Cleanup"
        meta={`${itemsText(items.length)} · ${formatBytes(total)}`}
        footer={
          <div className="cleanup-sheet__foot">
            <span className="cleanup-sheet__policy">
              {deleteImmediately
                ? 'Items are deleted immediately.'
                : 'Caches go for good; everything else is held in Recovery for Undo.'}
            </span>
            {running ? (
              <button type="button" className="button" onClick={() => void useStaging.getState().cancel()}>Stop</button>
            ) : (
              <button type="button" className="button button--primary" disabled={items.length === 0} onClick={press}>
                Remove {itemsText(items.length)}
              </button>
            )}
          </div>
        }
      >
        {running && (
          <div className="cleanup-sheet__progress">
            <TickBar fraction={items.length > 0 ? done / items.length : 0} />
            <p>{done} of {items.length} · stopping leaves the rest staged</p>
          </div>
        )}
        {items.length === 0 ? (
          <p className="cleanup-sheet__empty">Nothing staged yet. Add items from the inspector or from Easy Wins.</p>
        ) : (
          <SheetRows items={items} tilde={tilde} running={running} done={done} />
        )}
      </SideSheet>
      <ConfirmDialog open={asking} items={items} deleteImmediately={deleteImmediately} running={running}
        onCancel={cancelAsking} onConfirm={run} />
    </>
  );
}

// Every row is one line of name and one of path, a warned one a line of reason more; none of them wraps. Their
// heights are known from the item, so the first render reads no layout to place them: offsetHeight gives 54 and
// 71 for the 53.7 px and 71.1 px the lines make, and those are the heights the rows are given.
export const ROW_HEIGHT = 54;
export const REASON_ROW_HEIGHT = 71;
// A failure's sentence wraps to two lines.
export const FAILURE_ROW_HEIGHT = 88;
const ROW_GAP = 2;
const windowRect = () => ({ width: 0, height: typeof window === 'undefined' ? 0 : window.innerHeight });

// A tray can hold tens of thousands of items: only the rows near the sheet's visible part are in the page.
function SheetRows({ items, tilde, running, done }:
  { items: StagedItem[]; tilde(path: string): string; running: boolean; done: number }) {
  const list = useRef<HTMLUListElement>(null);
  const [margin, setMargin] = useState(0);
  const scroller = useCallback(() => list.current?.closest<HTMLElement>('.sheet__body') ?? null, []);
  useLayoutEffect(() => {
    const el = list.current;
    const body = scroller();
    if (el && body) setMargin(el.getBoundingClientRect().top - body.getBoundingClientRect().top + body.scrollTop);
  }, [running, scroller]);
  // The virtualiser lays out every row again whenever the key or size function changes: they must change with
  // the items only, never with each frame of a run.
  const itemKey = useCallback((index: number) => items[index].path, [items]);
  const rowSize = useCallback(
    (index: number) => (items[index].failure ? FAILURE_ROW_HEIGHT : items[index].reason ? REASON_ROW_HEIGHT : ROW_HEIGHT),
    [items]);
  // Until the virtualiser has seen its scroll element the sheet is taken to be as tall as the window: the first
  // render then holds the rows already, and the sheet is laid out once with them, not once bare and once again.
  const initialRect = useMemo(windowRect, []);
  const virtual = useVirtualizer({
    count: items.length, getScrollElement: scroller, estimateSize: rowSize, gap: ROW_GAP, overscan: 8,
    scrollMargin: margin, getItemKey: itemKey, initialRect,
  });
  return (
    <ul ref={list} className="cleanup-sheet__rows" style={cssVars({ '--total': `${virtual.getTotalSize()}px` })}>
      {virtual.getVirtualItems().map((row) => (
        <SheetRow key={row.key} item={items[row.index]} tilde={tilde} dimmed={running && row.index < done} running={running}
          top={row.start - margin} height={row.size} />
      ))}
    </ul>
  );
}

const SheetRow = memo(function SheetRow({ item, tilde, dimmed, running, top, height }: {
  item: StagedItem; tilde(path: string): string; dimmed: boolean; running: boolean; top: number; height: number;
}) {
  return (
    <li className={`cleanup-sheet__row${dimmed ? ' is-done' : ''}`}
      style={cssVars({ '--top': `${top}px`, '--height': `${height}px` })}>
      <div className="cleanup-sheet__text">
        <span className="cleanup-sheet__name">
          {item.verdict === 'warn' && <AlertTriangle size={14} className="cleanup-sheet__warn" aria-label="Needs a look" />}
          {item.name}
        </span>
        <span className="cleanup-sheet__path" title={item.path}>{tilde(item.path)}</span>
        {item.failure
          ? <span className="cleanup-sheet__reason cleanup-sheet__reason--failed" title={item.failure}>{item.failure}</span>
          : item.reason && <span className="cleanup-sheet__reason">{item.reason}</span>}
      </div>
      <span className="cleanup-sheet__source">{item.source}</span>
      <span className="cleanup-sheet__bytes">{formatBytes(item.bytes)}</span>
      <button type="button" className="icon-button" aria-label={`Remove ${item.name} from the queue`} disabled={running}
        onClick={() => useStaging.getState().unstage(item.path)}>
        <X size={14} aria-hidden="true" />
      </button>
    </li>
  );
});

// Thin ticks, one per 7 px (12 to 180): the done share filled, the next one pulsing in the accent colour.
function TickBar({ fraction }: { fraction: number }) {
  const holder = useRef<HTMLDivElement>(null);
  const [ticks, setTicks] = useState(40);
  useEffect(() => {
    const el = holder.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) =>
      setTicks(Math.min(180, Math.max(12, Math.floor(entry.contentRect.width / 7)))));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const filled = Math.round(Math.min(1, Math.max(0, fraction)) * ticks);
  return (
    <div ref={holder} className="tick-bar" role="progressbar" aria-label="Cleanup progress" aria-valuemin={0}
      aria-valuemax={100} aria-valuenow={Math.round(fraction * 100)}>
      {Array.from({ length: ticks }, (_, i) => (
        <span key={i} className={`tick-bar__tick${i < filled ? ' is-filled' : i === filled ? ' is-next' : ''}`} />
      ))}
    </div>
  );
}

// The run's progress does not reach it: it redraws only when the tray, the setting or its own state changes.
const ConfirmDialog = memo(function ConfirmDialog({ open, items, deleteImmediately, running, onCancel, onConfirm }: {
  open: boolean; items: StagedItem[]; deleteImmediately: boolean; running: boolean; onCancel(): void; onConfirm(): void;
}) {
  const [checked, setChecked] = useState(false);
  useEffect(() => {
    if (!open) setChecked(false);
  }, [open]);
  const { total, warn, warnBytes } = useMemo(() => {
    const warned = items.filter((i) => i.verdict === 'warn');
    return { total: trayTotal(items), warn: warned, warnBytes: trayTotal(warned) };
  }, [items]);
  const big = total >= BIG_BYTES;
  const count = itemsText(items.length);
  const lead = big ? `This removes ${formatBytes(total)} across ${count}.` : `${count}, ${formatBytes(total)}.`;
  const follow = deleteImmediately
    ? 'This cannot be undone.'
    : 'Anything that is not a cache is held in Recovery, so Undo in My Activity puts it back.';
  return (
    <Dialog
      open={open}
      onClose={onCancel}
      title={deleteImmediately ? 'Delete these items permanently?' : 'Remove these items?'}
      footer={
        <>
          <button type="button" className="button" onClick={onCancel}>Cancel</button>
          <button type="button" className={`button ${deleteImmediately ? 'button--danger' : 'button--primary'}`}
            disabled={running || (warn.length > 0 && !checked)} onClick={onConfirm}>
            {deleteImmediately ? 'Delete Permanently' : 'Remove'}
          </button>
        </>
      }
    >
      {big && <p className="confirm-dialog__figure">{formatBytes(total)}</p>}
      <p>{lead} {follow}</p>
      {warn.length > 0 ? (
        <>
          <p>
            {formatBytes(total - warnBytes)} is caches and temporary data. {formatBytes(warnBytes)} across{' '}
            {formatCountNoun(warn.length, 'item')} holds personal files or app state.
          </p>
          <label className="confirm-dialog__check">
            <input type="checkbox" aria-label="Confirm removing personal data" checked={checked}
              onChange={(e) => setChecked(e.target.checked)} />
            <span>{warn.length} of these hold personal data or app state. I have checked them.</span>
          </label>
        </>
      ) : (
        big && <p>All of it is caches, temporary or rebuildable data.</p>
      )}
    </Dialog>
  );
});
