// My Activity: the Mac's health, what was removed and checked, suggestions, live figures, Recovery with its
// emptying, the storage forecast and the merged history with Undo. Each tile renders from what it has.
import { useEffect, useMemo, useState } from 'react';
import { ChevronDown, ChevronRight, Info, TriangleAlert } from 'lucide-react';
import { formatBytes, formatCountNoun, formatAge, formatPercent } from '../../format';
import type { Transaction } from '../../ipc';
import { useScan } from '../../window/page';
import { useHistory, type HistoryRecord } from '../../window/history';
import { useHome } from '../../window/home';
import { Icon } from '../../ui/icons';
import { setTab } from '../../window/view';
import { HeroChart } from '../../ui/charts/HeroChart';
import { ModuleScreen } from '../../ui/ModuleScreen';
import { useMinuteClock } from '../../ui/review/kit';
import { useSettings } from '../../settings';
import { standingThreats, useThreats } from '../../window/threats';
import { useLiveActivity } from '../monitor/live';
import { Sparkline } from '../monitor/Sparkline';
import { useVolumes } from '../../window/volumes';
import { startupVolume } from '../../window/scan';
import { divideDisk, shareOf, usedText } from '../../window/disk';
import { useForecast } from './use_forecast';
import { useActivity } from './use_activity';
import { useSuggestionInput, followGoal } from './goals';
import {
  HISTORY_ROWS, canUndo, checked, forecastText, health, historyEntries, itemRows, longDate, moduleColour, moduleLabel,
  moreItems, opportunitiesLine, recordLine, recoveryView, removedForGood, sinceOf, suggestions, txDetails, txLine,
} from './rules';
import './activity.css';

export function ActivityScreen() {
  const txs = useActivity((s) => s.txs);
  const events = useHistory((s) => s.events);
  useEffect(() => {
    void useActivity.getState().load();
  }, []);
  const since = useMemo(() => sinceOf(txs, events), [txs, events]);
  return (
    <ModuleScreen title="My Activity" className="activity-screen">
      <div className="activity" data-module="activity">
        <header className="activity__head">
          <h2 className="activity__title">My Activity</h2>
          {since !== null && <p className="activity__since">Since {longDate(since)}</p>}
        </header>
        <div className="activity__grid">
          <div className="activity__main">
            <div className="activity__pair">
              <HealthTile />
              <RemovedTile />
            </div>
            <IntelligenceTile />
            <HistoryTile />
          </div>
          <div className="activity__side">
            <CheckedTile />
            <RightNowTile />
            <RecoveryTile />
            <ForecastTile />
          </div>
        </div>
      </div>
    </ModuleScreen>
  );
}

function Tile({ title, className, id, children, trailing }:
  { title: string; className?: string; id?: string; children: React.ReactNode; trailing?: React.ReactNode }) {
  return (
    <section className={`activity-tile glass${className ? ` ${className}` : ''}`} id={id} aria-label={title}>
      <div className="activity-tile__head">
        <h3 className="activity-tile__title">{title}</h3>
        {trailing}
      </div>
      {children}
    </section>
  );
}

function HealthTile() {
  const txs = useActivity((s) => s.txs);
  const events = useHistory((s) => s.events);
  const threats = useThreats(standingThreats);
  const fdaGranted = useScan((s) => s.fdaGranted);
  const { data: volumes } = useVolumes();
  const startup = startupVolume(volumes);
  const nowMs = useMinuteClock();
  const h = useMemo(() => health({ volumes, txs, events, threats, fdaGranted, nowMs }), [volumes, txs, events, threats, fdaGranted, nowMs]);
  const tone = h.verdict === 'Good' ? 'good' : h.verdict === 'Fair' ? 'warn' : 'risk';
  return (
    <Tile title="Computer health" className="activity-tile--health">
      <div className="health__top">
        <div className="health__verdict">
          <p className={`activity-figure activity-figure--${tone}`}>{h.verdict}</p>
          {h.notes.length === 0 ? <p className="activity-line">Nothing needs your attention.</p> : (
            <ul className="activity-notes">
              {h.notes.map((n) => <li key={n}><TriangleAlert size={14} aria-hidden="true" />{n}</li>)}
            </ul>
          )}
        </div>
        <div className="health__chart"><HeroChart module="smartcare" size={96} /></div>
      </div>
      {startup && (
        <div className="health__disk">
          <div className="health__disk-line"><span>{startup.name}</span><span>{usedText(startup)}</span></div>
          <div className="activity-bar" role="img" aria-label={`${formatPercent(shareOf(divideDisk(startup), 'used'))} used`}>
            <span style={{ width: `${shareOf(divideDisk(startup), 'used') * 100}%` }} />
            <span className="activity-bar__kept" style={{ width: `${shareOf(divideDisk(startup), 'kept') * 100}%` }} />
          </div>
        </div>
      )}
    </Tile>
  );
}

function RemovedTile() {
  const txs = useActivity((s) => s.txs);
  const events = useHistory((s) => s.events);
  const nowMs = useMinuteClock();
  const r = useMemo(() => removedForGood(txs, events, nowMs / 1000), [txs, events, nowMs]);
  return (
    <Tile title="Removed for good">
      <p className="activity-figure">{formatBytes(r.total)}</p>
      <p className="activity-line">{r.recent > 0 ? `▲ ${formatBytes(r.recent)} in the last 30 days` : 'Nothing in the last 30 days'}</p>
      {r.cloud > 0 && <p className="activity-line">Plus {formatBytes(r.cloud)} of local copies removed — those files are still in the cloud.</p>}
      {r.modules.length === 0 ? <p className="activity-line activity-line--meta">Measured after every clean, and counted here.</p> : (
        <>
          <div className="removed__bar" role="img" aria-label="Removed by module">
            {r.modules.map((m) => (
              <span key={m.module} style={{ flexGrow: m.bytes, background: moduleColour(m.module) }} />
            ))}
          </div>
          <ul className="removed__legend">
            {r.modules.slice(0, 4).map((m) => (
              <li key={m.module}>
                <span className="removed__swatch" style={{ background: moduleColour(m.module) }} />
                <span>{moduleLabel(m.module)}</span>
                <span className="removed__bytes">{formatBytes(m.bytes)}</span>
              </li>
            ))}
          </ul>
        </>
      )}
    </Tile>
  );
}

function CheckedTile() {
  const txs = useActivity((s) => s.txs);
  const events = useHistory((s) => s.events);
  const c = useMemo(() => checked(txs, events), [txs, events]);
  const standing = useThreats(standingThreats);
  return (
    <Tile title="Checked for known malware">
      <p className="activity-figure">{formatCountNoun(c.files, 'file')}</p>
      <p className="activity-line">
        {standing > 0 ? `${formatCountNoun(standing, 'file')} matched known malware`
          : c.quarantined > 0 ? `${formatCountNoun(c.quarantined, 'threat')} quarantined` : 'Nothing matched Quindle’s signatures'}
      </p>
      <dl className="activity-counts">
        <div><dt>Maintenance tasks run</dt><dd>{c.tasksRun}</dd></div>
        <div><dt>Apps uninstalled</dt><dd>{c.appsUninstalled}</dd></div>
        <div><dt>Privacy traces cleared</dt><dd>{c.tracesCleared}</dd></div>
      </dl>
    </Tile>
  );
}

function IntelligenceTile() {
  const input = useSuggestionInput();
  const all = suggestions(input);
  return (
    <Tile title="Computer Intelligence" className="activity-tile--suggestions"
      trailing={<span className="activity-tile__meta">{opportunitiesLine(all.length)}</span>}>
      {all.length === 0 ? <p className="activity-line">Nothing to suggest right now. Your computer is in good shape.</p> : (
        <ul className="suggestions">
          {all.slice(0, 3).map((s) => (
            <li key={s.key}>
              <button type="button" className="suggestion" onClick={() => void followGoal(s.goal)}>
                <span className="icon-bead" data-module="activity"><Icon name={s.icon} size={16} /></span>
                <span className="suggestion__text">
                  <span className="suggestion__title">{s.title}</span>
                  <span className="suggestion__body">{s.body}</span>
                </span>
                <ChevronRight size={16} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
    </Tile>
  );
}

function RightNowTile() {
  const history = useLiveActivity((s) => s.history);
  useEffect(() => useLiveActivity.getState().watch(), []);
  const newest = history[history.length - 1];
  const memory = newest && newest.memory.total > 0 ? newest.memory.used / newest.memory.total : null;
  return (
    <Tile title="Right now">
      <dl className="activity-counts activity-counts--big">
        <div><dt>Processor</dt><dd>{newest ? `${Math.round(newest.cpu)}%` : '—'}</dd></div>
        <div><dt>Memory</dt><dd>{memory === null ? '—' : `${Math.round(memory * 100)}%`}</dd></div>
      </dl>
      <div className="rightnow__spark" data-module="performance">
        <Sparkline values={history.map((s) => s.cpu)} max={100} label="Processor over the last minute" />
      </div>
      <button type="button" className="button" onClick={() => setTab('monitor')}>Live Monitor</button>
    </Tile>
  );
}

function RecoveryTile() {
  const recovery = useActivity((s) => s.recovery);
  const emptying = useActivity((s) => s.emptying);
  const limitGB = useSettings((s) => s.recoveryLimitGB);
  const days = useSettings((s) => s.recoveryDays);
  const { data: volumes } = useVolumes();
  const [asking, setAsking] = useState(false);
  const v = recoveryView(recovery, volumes, limitGB);
  return (
    <Tile title="Recovery" id="recovery-tile">
      <p className={`activity-figure${v.emphasised ? ' activity-figure--warn' : ''}`}>{formatBytes(v.held)}</p>
      <p className="activity-line">{v.itemsLine}</p>
      <dl className="activity-counts">
        <div><dt>Automatic cleanup</dt><dd>After {formatCountNoun(days, 'day')}</dd></div>
        <div><dt>Size limit</dt><dd>{v.limitText}</dd></div>
      </dl>
      {v.warning && <p className="activity-warning"><TriangleAlert size={14} aria-hidden="true" />{v.warning}</p>}
      {(recovery?.items ?? 0) > 0 && !asking && (
        <button type="button" className="button" disabled={emptying} onClick={() => setAsking(true)}>
          {emptying ? 'Emptying…' : 'Empty Recovery…'}
        </button>
      )}
      {asking && (
        <div className="activity-confirm" role="group" aria-label="Empty Recovery">
          <p>Deletes {formatBytes(v.held)} for good. Nothing held can be undone after.</p>
          <div className="activity-confirm__buttons">
            <button type="button" className="button" onClick={() => setAsking(false)}>Cancel</button>
            <button type="button" className="button button--danger" onClick={() => {
              setAsking(false);
              void useActivity.getState().emptyRecovery();
            }}>Empty for good</button>
          </div>
        </div>
      )}
    </Tile>
  );
}

function ForecastTile() {
  const { forecast, volume } = useForecast();
  const nowMs = useMinuteClock();
  const t = forecastText(forecast, volume?.name ?? null, nowMs / 1000);
  return (
    <Tile title="Storage forecast">
      {t.figure && <p className={`activity-figure${t.emphasised ? ' activity-figure--warn' : ''}`}>{t.figure}</p>}
      {t.lines.map((line) => <p key={line} className="activity-line">{line}</p>)}
    </Tile>
  );
}

function HistoryTile() {
  const txs = useActivity((s) => s.txs);
  const events = useHistory((s) => s.events);
  const entries = useMemo(() => historyEntries(txs, events), [txs, events]);
  useMinuteClock();
  return (
    <Tile title="History" className="activity-tile--history">
      {entries.length === 0 ? <p className="activity-line">Every scan and every clean is recorded here, as it happened.</p> : (
        <ul className="history-list" aria-label={`The last ${HISTORY_ROWS} entries`}>
          {entries.map((e) => e.kind === 'tx'
            ? <TxRow key={`tx:${e.tx.id}`} tx={e.tx} />
            : <RecordRow key={`r:${e.record.at}:${e.record.label}`} record={e.record} />)}
        </ul>
      )}
    </Tile>
  );
}

function TxRow({ tx }: { tx: Transaction }) {
  const [open, setOpen] = useState(false);
  const undoing = useActivity((s) => s.undoing.has(tx.id));
  const home = useHome((s) => s.home);
  return (
    <li className="history-row" data-module={tx.module}>
      <div className="history-row__main">
        <span className="history-row__dot" aria-hidden="true" />
        <div className="history-row__text">
          <button type="button" className="history-row__label" aria-expanded={open} onClick={() => setOpen(!open)}>
            {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
            {tx.label}
          </button>
          <span className="history-row__line">{txLine(tx)}</span>
        </div>
        {canUndo(tx) && (
          <button type="button" className="button button--small" disabled={undoing}
            aria-label={`Undo ${tx.label}`} onClick={() => void useActivity.getState().undo(tx)}>
            {undoing ? 'Putting back…' : 'Undo'}
          </button>
        )}
        <span className="history-row__ago">{formatAge(tx.startedAt)}</span>
      </div>
      {open && (
        <div className="history-row__details">
          <p className="history-row__summary">{txDetails(tx)}</p>
          <ul className="history-items">
            {itemRows(tx, home).map((i, n) => (
              <li key={`${n}:${i.path}`} title={i.hover}>
                <span className="history-items__path">{i.path}</span>
                <span className="history-items__bytes">{formatBytes(i.bytes)}</span>
                <span className={`history-items__outcome${i.failed ? ' history-items__outcome--failed' : ''}`}>{i.label}</span>
              </li>
            ))}
          </ul>
          {moreItems(tx) && <p className="activity-line activity-line--meta">{moreItems(tx)}</p>}
        </div>
      )}
    </li>
  );
}

function RecordRow({ record }: { record: HistoryRecord }) {
  return (
    <li className="history-row history-row--record" data-module={record.module}>
      <div className="history-row__main">
        <span className="history-row__dot" aria-hidden="true" />
        <div className="history-row__text">
          <span className="history-row__label history-row__label--plain"><Info size={14} aria-hidden="true" />{record.label}</span>
          <span className="history-row__line">{recordLine(record)}</span>
        </div>
        <span className="history-row__ago">{formatAge(record.at / 1000)}</span>
      </div>
    </li>
  );
}

