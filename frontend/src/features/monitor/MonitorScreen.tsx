// Live Monitor: processor, memory, network and disk each second, the processes working hardest, and the
// Storage mode: what grows in the scanned folder, each volume's fill and the free-space history.
import { useEffect, useState } from 'react';
import { Cpu, Folder } from 'lucide-react';
import { formatBytes, formatCountNoun, formatPercent, formatRate, splitBytes } from '../../format';
import { client } from '../../ipc';
import type { ActivitySample, FreeSpaceReading, GrowthFrame, VolumeInfo } from '../../ipc/types';
import { setTab, useView, openTools } from '../../window/view';
import { useScan } from '../../window/page';
import { tildePath } from '../../window/home';
import { Dialog } from '../../ui/overlays';
import { showNotice } from '../../window/notices';
import { errorText } from '../../ui/error_text';
import { divideDisk, keptText, shareOf, type DiskDivision } from '../../window/disk';
import { AppIcon, useCountUp } from '../../ui/review/kit';
import { cssVars } from '../../ui/css_vars';
import { ToolPage } from '../../ui/ToolPage';
import { useLiveActivity } from './live';
import {
  PRESSURE_TONE, PRESSURE_WORD, canQuit, displayName, processKey, freeSpaceChart, gaugeTone, growthTotal, memoryParts, signedBytes, sparkBars,
  uptimeText, workingHardest, type GrowthWindow, type OrderBy,
} from './rows';
import { readItem, writeItem } from '../../storage';
import { Sparkline } from './Sparkline';
import { NOT_WATCHING, watchGrowth, type GrowthState } from './growth';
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
  const [asking, setAsking] = useState<{ pid: number; started?: number; name: string } | null>(null);
  const rows = workingHardest(history, order);
  const top = Math.max(order === 'cpu' ? 100 : 1, ...rows.map((r) => (order === 'cpu' ? r.average : r.memory)));
  const quit = async () => {
    if (!asking) return;
    const { pid, started, name } = asking;
    setAsking(null);
    try {
      const asked = await client.appQuit(pid, started);
      showNotice(asked ? `${name} was asked to quit.` : `${name} did not quit. It may be waiting for you to save something.`,
        asked ? 'success' : 'neutral');
    } catch (e) {
      // The native side names why, such as the process having ended since the row was sampled.
      showNotice(`${name} did not quit. ${errorText(e, 'It may be waiting for you to save something.')}`, 'neutral');
    }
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
            <li key={processKey(p)} className="proc-row">
              {p.app ? <AppIcon path={p.app} size={28} /> : <Cpu size={18} aria-hidden="true" />}
              <span className="proc-row__name">{name}{!p.mine && <span className="proc-row__sub">System</span>}</span>
              <span className="meter" aria-hidden="true"><span style={cssVars({ '--w': `${Math.min(100, share * 100)}%` })} /></span>
              <span className="proc-row__num">{`${p.cpu.toFixed(1)}%`}</span>
              <span className="proc-row__num">{formatBytes(p.memory)}</span>
              <span>
                {canQuit(p) && (
                  <button type="button" className="button button--small proc-row__quit" aria-label={`Quit ${name}`}
                    onClick={() => setAsking({ pid: p.pid, started: p.started, name })}>Quit</button>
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
        <p>Quindle sends it SIGTERM, which asks it to close; anything it has not saved by itself may be lost.</p>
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
        <h3 className="panel__title">This computer</h3>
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
  const status = live ? 'This computer, measured every second.' : history.length ? 'Picking the readings back up…' : 'Taking the first reading…';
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

// Watches the current scan's folder while shown.
function useGrowthFrames(): GrowthState {
  const [state, setState] = useState<GrowthState>(NOT_WATCHING);
  useEffect(() => watchGrowth(client, setState), []);
  return state;
}

// A volume's ring: what is used, then the blocks kept for the system; its tone warns as the free share shrinks.
function Gauge({ disk }: { disk: DiskDivision }) {
  const r = 16;
  const length = 2 * Math.PI * r;
  const used = shareOf(disk, 'used');
  const kept = shareOf(disk, 'kept');
  const tone = gaugeTone(1 - shareOf(disk, 'free'));
  return (
    <svg className={`gauge${tone ? ` tone-${tone}` : ''}`} viewBox="0 0 40 40" width="40" height="40" aria-hidden="true">
      <circle className="gauge__track" cx="20" cy="20" r={r} />
      {kept > 0 && <circle className="gauge__kept" cx="20" cy="20" r={r} strokeDasharray={`${kept * length} ${length}`}
        strokeDashoffset={-used * length} transform="rotate(-90 20 20)" />}
      <circle className="gauge__fill" cx="20" cy="20" r={r} strokeDasharray={`${used * length} ${length}`} transform="rotate(-90 20 20)" />
    </svg>
  );
}

function GrowthList({ frame, window }: { frame: GrowthFrame | null; window: GrowthWindow }) {
  const rows = frame?.rows ?? [];
  const total = signedBytes(growthTotal(rows, window), formatBytes);
  const top = Math.max(1, ...rows.map((r) => Math.abs(r.windows[window])));
  const open = (path: string) => {
    setTab('explore');
    client.idOfPath(path).then((id) => { if (id !== null) useView.getState().setRoot(id); }).catch(() => {});
  };
  return (
    <section className="panel glass" aria-label="What's growing">
      <div className="panel__head">
        <h3 className="panel__title">What's growing</h3>
        {rows.length > 0 && <span className={total.shrinking ? 'tone-good' : undefined}>{total.text}</span>}
      </div>
      {rows.length === 0 ? (
        frame ? (
          <div className="empty-note"><strong>Nothing is moving.</strong>
            <span>Quindle is watching. Anything written here will show up within a few seconds.</span></div>
        ) : <div className="empty-note"><span>Starting the watch…</span></div>
      ) : rows.map((r) => {
        const value = signedBytes(r.windows[window], formatBytes);
        return (
          <button key={r.path} type="button" className="growth-row" onClick={() => open(r.path)}>
            <Folder size={18} aria-hidden="true" />
            <span className="growth-row__name">{r.name}<small>{formatCountNoun(r.events, 'change')}</small></span>
            <span className="growth-row__spark" aria-hidden="true">
              {sparkBars(r.spark).map((b, i) => <i key={i} className={`spark-bar is-${b.tone}`} style={cssVars({ '--h': `${b.height}%` })} />)}
            </span>
            <meter className="growth-row__meter" min={0} max={top} value={Math.abs(r.windows[window])} aria-label={`${r.name}, rate of change`} />
            <span className={`growth-row__bytes${value.shrinking ? ' tone-good' : ''}`}>{value.text}</span>
          </button>
        );
      })}
    </section>
  );
}

type Range = 'day' | 'week';
const RANGE_SECONDS: Record<Range, number> = { day: 86_400, week: 604_800 };

function FreeSpace({ volume }: { volume: string }) {
  const [range, setRange] = useState<Range>('day');
  const [opened] = useState(() => Math.floor(Date.now() / 1000));
  const [readings, setReadings] = useState<FreeSpaceReading[]>([]);
  useEffect(() => {
    let live = true;
    client.freeSpaceHistory(volume, opened - RANGE_SECONDS[range]).then((r) => live && setReadings(r), () => live && setReadings([]));
    return () => { live = false; };
  }, [volume, range, opened]);
  const chart = freeSpaceChart(readings);
  return (
    <section className="panel glass" aria-label="Free space">
      <div className="panel__head">
        <h3 className="panel__title">Free space</h3>
        <Segmented<Range> label="Range" value={range} onChange={setRange} options={[['day', '24 hours'], ['week', '7 days']]} />
      </div>
      {!chart ? <p className="muted">Not enough history yet. Quindle takes a reading every fifteen minutes while it is open.</p> : (
        <>
          <svg className="free-chart" viewBox="0 0 300 90" width="300" height="90" aria-hidden="true">
            <path className="free-chart__area" d={chart.area} />
            <path className="free-chart__line" d={chart.line} />
          </svg>
          <div className="kv">
            <span><strong>{formatBytes(chart.newest)}</strong> free now</span>
            <span className={chart.change >= 0 ? 'tone-good' : 'tone-risk'}>
              {chart.change >= 0 ? `▲ +${formatBytes(chart.change)}` : `▼ −${formatBytes(-chart.change)}`}
            </span>
          </div>
        </>
      )}
    </section>
  );
}

function StorageMode() {
  const [volumes, setVolumes] = useState<VolumeInfo[]>([]);
  const [window, setWindow] = useState<GrowthWindow>(0);
  const { frame, watching } = useGrowthFrames();
  const root = useScan((s) => s.summary?.rootPath ?? null);
  useEffect(() => {
    let live = true;
    const read = () => client.volumesList().then((v) => live && setVolumes(v)).catch(() => {});
    read();
    const timer = globalThis.setInterval(read, 5000);
    return () => {
      live = false;
      globalThis.clearInterval(timer);
    };
  }, []);
  return (
    <>
      <div className="monitor__bar">
        <div className="monitor__status" role="status">
          <span className={`live-dot${watching && root ? ' is-live' : ''}`} aria-hidden="true" />
          <span>{watching && root ? `Watching ${tildePath(root)}` : 'Not watching anything yet.'}</span>
        </div>
        <Segmented<'0' | '1' | '2'> label="Window" value={String(window) as '0' | '1' | '2'}
          onChange={(v) => setWindow(Number(v) as GrowthWindow)}
          options={[['0', 'Last minute'], ['1', 'Last 5 minutes'], ['2', 'Last hour']]} />
      </div>
      <div className="monitor__grid">
        <GrowthList frame={frame} window={window} />
        <div className="monitor__side">
          <section className="panel glass" aria-label="Volumes">
            <h3 className="panel__title">Volumes</h3>
            {volumes.map((v) => {
              const disk = divideDisk(v);
              const kept = keptText(disk);
              return (
                <div key={v.mountPoint} className="volume-row" title={v.purgeable > 0 ? `${formatBytes(v.purgeable)} could be reclaimed by the system` : undefined}>
                  <Gauge disk={disk} />
                  <span className="volume-row__percent">{formatPercent(shareOf(disk, 'used'))}<small>Used</small></span>
                  <span className="volume-row__name">{v.name}
                    <small>{`${formatBytes(disk.free)} free of ${formatBytes(disk.total)}`}</small>
                    {kept && <small>{kept}</small>}
                  </span>
                </div>
              );
            })}
          </section>
          <FreeSpace volume={volumes[0]?.mountPoint ?? '/'} />
        </div>
      </div>
    </>
  );
}

export function MonitorScreen() {
  const [mode, setMode] = useState<Mode>(() => (readItem(MODE_KEY) === 'storage' ? 'storage' : 'activity'));
  useEffect(() => {
    const show = () => setMode('activity');
    window.addEventListener('vusk:show-activity', show);
    return () => window.removeEventListener('vusk:show-activity', show);
  }, []);
  const choose = (m: Mode) => {
    writeItem(MODE_KEY, m);
    setMode(m);
  };
  return (
    <ToolPage title="Live Monitor" onBack={openTools}>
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
