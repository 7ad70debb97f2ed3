// Live Monitor: processor, memory, network and disk each second, the processes working hardest, and the
// Storage mode's volumes.
import { useEffect, useState } from 'react';
import { Cpu } from 'lucide-react';
import { formatBytes, formatPercent, formatRate, splitBytes } from '../../format';
import { client } from '../../ipc';
import type { ActivitySample, VolumeInfo } from '../../ipc/types';
import { Dialog } from '../../app/overlays';
import { showNotice } from '../../app/notices';
import { AppIcon, useCountUp } from '../../app/review/kit';
import { cssVars } from '../../app/css_vars';
import { ToolPage } from '../coming/ComingScreen';
import { useLiveActivity } from './live';
import { PRESSURE_TONE, PRESSURE_WORD, canQuit, displayName, memoryParts, uptimeText, workingHardest, type OrderBy } from './rows';
import { Sparkline } from './Sparkline';
import './system.css';

const MODE_KEY = 'quindle.monitor.mode';
type Mode = 'activity' | 'storage';

function Segmented<T extends string>({ label, value, options, onChange }:
  { label: string; value: T; options: readonly [T, string][]; onChange(v: T): void }) {
  return (
    <div className="segmented" role="group" aria-label={label}>
      {options.map(([v, text]) => (
        <button key={v} type="button" aria-pressed={value === v} onClick={() => onChange(v)}>{text}</button>
      ))}
    </div>
  );
}

// Registers the view as a watcher of the live sampler while it is shown.
export function useWatchLive(): void {
  useEffect(() => useLiveActivity.getState().watch(), []);
}

function RateCard({ label, first, second, history, pick }: {
  label: string; first: string; second: string; history: readonly ActivitySample[];
  pick(s: ActivitySample): [number, number];
}) {
  const values = history.slice(-61).map(pick);
  const a = values.map((v) => v[0]);
  const b = values.map((v) => v[1]);
  const scale = Math.max(1024, ...a, ...b);
  const [now1, now2] = values[values.length - 1] ?? [0, 0];
  const rate = splitBytes(now1);
  return (
    <article className="live-card glass"
      aria-label={`${label}: ${formatBytes(now1)} a second ${first.toLowerCase()}, ${formatBytes(now2)} a second ${second.toLowerCase()}`}>
      <span className="live-card__label">{label}</span>
      <span className="live-card__figure">{rate.value}<small>{`${rate.unit}/s ${first.toLowerCase()}`}</small></span>
      <span className="live-card__line">{`${second} ${formatRate(now2)}`}</span>
      <div className="sparks">
        <Sparkline values={a} max={scale} />
        <Sparkline values={b} max={scale} filled={false} muted />
      </div>
    </article>
  );
}

function ActivityCards({ history }: { history: readonly ActivitySample[] }) {
  const s = history[history.length - 1];
  const cpu = useCountUp(Math.round(s?.cpu ?? 0));
  if (!s) {
    return (
      <div className="live-cards">
        {['Processor', 'Memory', 'Network', 'Disk'].map((l) => (
          <article key={l} className="live-card glass live-card--placeholder"><span className="live-card__label">{l}</span></article>
        ))}
      </div>
    );
  }
  const used = splitBytes(s.memory.used);
  const word = PRESSURE_WORD[s.memory.pressure];
  return (
    <div className="live-cards">
      <article className="live-card glass">
        <span className="live-card__label">Processor</span>
        <span className="live-card__figure">{Math.round(cpu)}<small>%</small></span>
        <span className="live-card__line">{`${s.cores.length} cores · load ${s.load[0].toFixed(2)}`}</span>
        <Sparkline values={history.map((h) => h.cpu)} max={100} label={`Processor, ${Math.round(s.cpu)}% in use`} />
        <div className="core-bars" aria-hidden="true">
          {s.cores.map((c, i) => <span key={i} style={cssVars({ '--h': `${Math.max(4, c)}%` })} />)}
        </div>
      </article>
      <article className="live-card glass">
        <span className="live-card__label">Memory</span>
        <span className="live-card__figure">{used.value}<small>{used.unit}</small></span>
        <span className="live-card__line">
          {`of ${formatBytes(s.memory.total)}`}
          {word && <> · pressure <span className={`tone-${PRESSURE_TONE[s.memory.pressure]}`}>{word}</span></>}
        </span>
        <Sparkline values={history.map((h) => (h.memory.total ? h.memory.used / h.memory.total : 0))} max={1}
          label={`Memory, ${formatBytes(s.memory.used)} of ${formatBytes(s.memory.total)} in use`} />
      </article>
      <RateCard label="Network" first="In" second="Out" history={history}
        pick={(h) => [h.network.receivedPerSec, h.network.sentPerSec]} />
      <RateCard label="Disk" first="Read" second="Written" history={history}
        pick={(h) => [h.disk.readPerSec, h.disk.writtenPerSec]} />
    </div>
  );
}

function Hardest({ history }: { history: readonly ActivitySample[] }) {
  const [order, setOrder] = useState<OrderBy>('cpu');
  const [asking, setAsking] = useState<{ pid: number; name: string } | null>(null);
  const rows = workingHardest(history, order);
  const top = Math.max(order === 'cpu' ? 100 : 1, ...rows.map((r) => (order === 'cpu' ? r.average : r.memory)));
  const quit = async () => {
    if (!asking) return;
    const { pid, name } = asking;
    setAsking(null);
    const asked = await client.appQuit(pid).catch(() => false);
    showNotice(asked ? `${name} was asked to quit.` : `${name} did not quit. It may be waiting for you to save something.`,
      asked ? 'success' : 'neutral');
  };
  return (
    <section className="panel glass" aria-labelledby="hardest-title">
      <div className="panel__head">
        <h3 id="hardest-title" className="panel__title">Working hardest</h3>
        <div className="panel__trailing">
          <Segmented<OrderBy> label="Order by" value={order} onChange={setOrder} options={[['cpu', 'Processor'], ['memory', 'Memory']]} />
        </div>
      </div>
      <ul className="proc-list">
        {rows.map((p) => {
          const name = displayName(p);
          const share = (order === 'cpu' ? p.average : p.memory) / top;
          return (
            <li key={p.pid} className="proc-row">
              {p.app ? <AppIcon path={p.app} size={28} /> : <Cpu size={18} aria-hidden="true" />}
              <span className="proc-row__name">{name}{!p.mine && <span className="proc-row__sub">System</span>}</span>
              <span className="meter" aria-hidden="true"><span style={cssVars({ '--w': `${Math.min(100, share * 100)}%` })} /></span>
              <span className="proc-row__num">{`${p.cpu.toFixed(1)}%`}</span>
              <span className="proc-row__num">{formatBytes(p.memory)}</span>
              <span>
                {canQuit(p) && (
                  <button type="button" className="button button--small proc-row__quit" aria-label={`Quit ${name}`}
                    onClick={() => setAsking({ pid: p.pid, name })}>Quit</button>
                )}
              </span>
            </li>
          );
        })}
      </ul>
      <Dialog open={asking !== null} onClose={() => setAsking(null)} title={`Quit ${asking?.name ?? ''}?`}
        footer={
          <>
            <button type="button" className="button" onClick={() => setAsking(null)}>Cancel</button>
            <button type="button" className="button button--primary" data-autofocus onClick={() => void quit()}>Quit</button>
          </>
        }>
        <p>It is asked to quit the way the Dock asks, so it can offer to save anything open first.</p>
      </Dialog>
    </section>
  );
}

function SideCards({ sample }: { sample: ActivitySample | undefined }) {
  if (!sample) return null;
  const m = sample.memory;
  const word = PRESSURE_WORD[m.pressure];
  return (
    <div className="monitor__side">
      <section className="panel glass">
        <div className="panel__head">
          <h3 className="panel__title">Memory</h3>
          {word && <span className={`panel__trailing tone-${PRESSURE_TONE[m.pressure]}`}>{`Pressure ${word}`}</span>}
        </div>
        <div className="meter"><span style={cssVars({ '--w': `${m.total ? (100 * m.used) / m.total : 0}%` })} /></div>
        {memoryParts(m).map((p) => (
          <div key={p.label} className="kv"><span>{p.label}</span><span>{`${formatBytes(p.bytes)} · ${formatPercent(m.total ? p.bytes / m.total : 0)}`}</span></div>
        ))}
        <div className="kv"><span>Swap used</span><span>{formatBytes(m.swapUsed)}</span></div>
      </section>
      <section className="panel glass">
        <h3 className="panel__title">This Mac</h3>
        <div className="kv"><span>Up for</span><span>{uptimeText(sample.uptimeSecs)}</span></div>
        <div className="kv"><span>Load, 1 · 5 · 15 min</span><span>{sample.load.map((l) => l.toFixed(2)).join(' · ')}</span></div>
        <div className="kv"><span>Cores</span><span>{sample.cores.length}</span></div>
      </section>
    </div>
  );
}

function ActivityMode() {
  useWatchLive();
  const history = useLiveActivity((s) => s.history);
  const live = useLiveActivity((s) => s.live);
  const status = live ? 'This Mac, measured every second.' : history.length ? 'Picking the readings back up…' : 'Taking the first reading…';
  return (
    <>
      <div className="monitor__status" role="status">
        <span className={`live-dot${live ? ' is-live' : ''}`} aria-hidden="true" />
        <span>{status}</span>
      </div>
      <ActivityCards history={history} />
      {history.length > 0 && (
        <div className="monitor__grid">
          <Hardest history={history} />
          <SideCards sample={history[history.length - 1]} />
        </div>
      )}
    </>
  );
}

function StorageMode() {
  const [volumes, setVolumes] = useState<VolumeInfo[]>([]);
  useEffect(() => {
    let live = true;
    const read = () => client.volumesList().then((v) => live && setVolumes(v)).catch(() => {});
    read();
    const timer = window.setInterval(read, 5000);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, []);
  // TODO(lead): the growth frames of monitor_start and the free-space history join here once they land.
  return (
    <>
      <div className="monitor__status" role="status"><span>Not watching anything yet.</span></div>
      <section className="panel glass">
        <h3 className="panel__title">Volumes</h3>
        {volumes.map((v) => {
          const used = v.total ? v.used / v.total : 0;
          return (
            <div key={v.mountPoint} className="kv" title={`${formatBytes(v.purgeable)} could be reclaimed by macOS`}>
              <span>{v.name}</span>
              <span className={used >= 0.9 ? 'tone-risk' : used >= 0.85 ? 'tone-warn' : undefined}>
                {`${formatPercent(used)} Used · ${formatBytes(v.free)} free of ${formatBytes(v.total)}`}
              </span>
            </div>
          );
        })}
      </section>
    </>
  );
}

export function MonitorScreen() {
  const [mode, setMode] = useState<Mode>(() => (localStorage.getItem(MODE_KEY) === 'storage' ? 'storage' : 'activity'));
  useEffect(() => {
    const show = () => setMode('activity');
    window.addEventListener('vusk:show-activity', show);
    return () => window.removeEventListener('vusk:show-activity', show);
  }, []);
  const choose = (m: Mode) => {
    localStorage.setItem(MODE_KEY, m);
    setMode(m);
  };
  return (
    <ToolPage title="Live Monitor">
      <div className="monitor" data-module="performance">
        <div className="monitor__head">
          <h2 className="monitor__title">Monitor</h2>
          <Segmented<Mode> label="Monitor shows" value={mode} onChange={choose} options={[['activity', 'Activity'], ['storage', 'Storage']]} />
        </div>
        {mode === 'activity' ? <ActivityMode /> : <StorageMode />}
      </div>
    </ToolPage>
  );
}
