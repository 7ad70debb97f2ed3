// The menu-bar popover: health, known malware, six tiles, one task or recommendation card and the footer.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useStore } from 'zustand';
import type { ActivitySample, Drive } from '../../ipc';
import { formatBytes, formatPercent, formatRate } from '../../format';
import { Mark } from '../../assets/Mark';
import { client, useWatch } from '../../window/page';
import { useSettings } from '../../settings';
import { recordActivity, useHistory } from '../../window/history';
import { reportThreats, standingThreats, useThreats } from '../../window/threats';
import { VOLUMES_KEY, useVolumes } from '../../window/volumes';
import { errorText } from '../../ui/error_text';
import { cssVars } from '../../ui/css_vars';
import { ChartFrame } from '../../ui/charts/HeroChart';
import { Icon } from '../../ui/icons';
import { startupVolume } from '../../window/scan';
import { divideDisk, keptAndFree, keptText, shareOf, type DiskDivision } from '../../window/disk';
import {
  batteryState, busiest, CHART_H, CHART_W, isBusy, knownMalware, lastMalwareCheck, macHealth, pressureWord, recommendation,
  relativeLower, sparkline, taskCard, type Card, type CardAction,
} from './rules';
import { createMenuBarStore } from './store';
import './menubar.css';

const SAMPLES_KEPT = 40;
const POLL_AFTER_MS = 1500;

const act = (word: string) => void client.menuBarAction(word).catch(() => {});

// activity_now at once, then 1500 ms after each answer while the page is visible; again at once when it shows.
function useSamples(): ActivitySample[] {
  const [samples, setSamples] = useState<ActivitySample[]>([]);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let alive = true;
    let first = true;
    const poll = async () => {
      clearTimeout(timer);
      if (!first && document.visibilityState !== 'visible') return;
      first = false;
      try {
        const sample = await client.activityNow(true);
        if (alive) setSamples((list) => [...list, sample].slice(-SAMPLES_KEPT));
      } catch {
        // skipped; polling goes on
      }
      if (alive) timer = setTimeout(() => void poll(), POLL_AFTER_MS);
    };
    const onVisible = () => {
      if (document.visibilityState === 'visible') void poll();
    };
    void poll();
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      alive = false;
      clearTimeout(timer);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, []);
  return samples;
}

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function Spark({ values, max }: { values: number[]; max?: number }) {
  const path = sparkline(values, max);
  return (
    <svg className="mb-spark" width={CHART_W} height={CHART_H} viewBox={`0 0 ${CHART_W} ${CHART_H}`} aria-hidden="true">
      {path && <path className="mb-spark__area" d={path.area} />}
      {path && <path className="mb-spark__line" d={path.line} />}
    </svg>
  );
}

function Bar({ share, warn }: { share: number; warn?: boolean }) {
  return (
    <div className={`mb-bar${warn ? ' is-warn' : ''}`}>
      <div className="mb-bar__fill" style={cssVars({ '--share': Math.min(1, Math.max(0, share)) })} />
    </div>
  );
}

// The startup disk's bar: used, then the blocks kept for the system, the rest free, as every disk bar divides it.
function DiskBar({ disk, warn }: { disk: DiskDivision; warn: boolean }) {
  return (
    <div className={`mb-bar mb-bar--disk${warn ? ' is-warn' : ''}`}>
      <div className="mb-bar__fill" style={cssVars({ '--share': shareOf(disk, 'used') })} />
      <div className="mb-bar__kept" style={cssVars({ '--share': shareOf(disk, 'kept') })} />
    </div>
  );
}

function Tile({ title, corner, children }: { title: string; corner?: string; children: React.ReactNode }) {
  return (
    <section className="mb-tile" aria-label={title}>
      <header className="mb-tile__head"><span className="mb-tile__title">{title}</span>{corner && <span className="mb-tile__corner">{corner}</span>}</header>
      {children}
    </section>
  );
}

function TaskCardView({ card, busy, run }: { card: Card; busy: boolean; run: (a: CardAction) => void }) {
  const progress = card.progress;
  return (
    <section className={`mb-card${progress !== undefined ? ' is-progress' : ''}`} aria-live="polite" aria-busy={progress !== undefined ? true : undefined}>
      {card.eyebrow && <div className="mb-card__eyebrow">{card.eyebrow}</div>}
      <h2 className="mb-card__title">{card.title}</h2>
      <p className="mb-card__body">{card.body}</p>
      {progress !== undefined && (
        progress === null ? <div className="mb-bar is-running"><div className="mb-bar__fill" /></div> : <Bar share={progress} />
      )}
      <div className="mb-card__actions">
        {card.secondary && <button type="button" className="button button--small" onClick={() => run(card.secondary!.action)}>{card.secondary.label}</button>}
        {card.primary && (
          <button type="button" className="button button--small button--primary"
            disabled={busy && card.primary.action.kind !== 'stop'} onClick={() => run(card.primary!.action)}>{card.primary.label}</button>
        )}
      </div>
    </section>
  );
}

function DrivesTile({ drives, refetch }: { drives: Drive[]; refetch: () => void }) {
  const [ejecting, setEjecting] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const eject = async (drive: Drive) => {
    const name = drive.volume.name;
    setEjecting(true);
    try {
      await client.driveEject(drive.volume.mountPoint);
      setMessage(`${name} ejected. Safe to disconnect.`);
    } catch (e) {
      setMessage(errorText(e, `${name} could not be ejected.`));
    } finally {
      setEjecting(false);
      refetch();
    }
  };
  return (
    <Tile title="Connected drives">
      {drives.length === 0 ? <div className="mb-tile__line">{message ?? 'No drives connected'}</div> : (
        <ul className="mb-drives">
          {drives.slice(0, 2).map((d) => (
            <li key={d.volume.mountPoint} className="mb-drive">
              <span className="mb-drive__name">{d.volume.name}</span>
              <span className="mb-drive__free">{`${formatBytes(d.volume.free)} free`}</span>
              <button type="button" className="mb-drive__eject" aria-label={`Eject ${d.volume.name}`} disabled={ejecting}
                onClick={() => void eject(d)}>⏏</button>
            </li>
          ))}
        </ul>
      )}
    </Tile>
  );
}

export function MenuBarPopover() {
  const queries = useQueryClient();
  const volumes = useVolumes(15_000);
  const drives = useQuery({ queryKey: ['drives_list'], queryFn: () => client.drivesList(), refetchInterval: 20_000 });
  const model = useQuery({ queryKey: ['mac_model'], queryFn: () => client.macModel() });
  const refetchVolumes = useCallback(() => void queries.invalidateQueries({ queryKey: VOLUMES_KEY }), [queries]);
  const store = useMemo(() => createMenuBarStore({ client, record: recordActivity, reportThreats, refetchVolumes }), [refetchVolumes]);
  const task = useStore(store, (s) => s.task);
  const malwareFound = useThreats((s) => (s.latest ? standingThreats(s) : null));
  const checked = useThreats((s) => s.latest?.threats ?? null);
  const watch = useWatch((s) => s.status);
  const junkNotifyGB = useSettings((s) => s.junkNotifyGB);
  const events = useHistory((s) => s.events);
  const samples = useSamples();
  const now = useNow();
  const [entrance, setEntrance] = useState(0);
  const root = useRef<HTMLElement>(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') act('close');
    };
    const onVisible = () => {
      if (document.visibilityState !== 'visible') return;
      setEntrance((n) => n + 1);
      void volumes.refetch();
      void drives.refetch();
    };
    window.addEventListener('keydown', onKey);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [volumes, drives]);

  const volume = startupVolume(volumes.data);
  const disk = volume ? divideDisk(volume) : null;
  const freeShare = disk && disk.total > 0 ? shareOf(disk, 'free') : 1;
  const kept = disk ? keptText(disk) : null;
  const latest = samples.length > 0 ? samples[samples.length - 1] : null;
  const pressure = latest?.memory.pressure ?? 1;
  const battery = latest?.battery ?? null;
  const health = macHealth({ malwareFound: (malwareFound ?? 0) > 0, freeShare, pressure, batteryHealth: battery?.health ?? null });
  const lastCheck = lastMalwareCheck(events);
  const busy = isBusy(task);
  const card = taskCard(task) ?? recommendation({ watch, freeShare, free: volume?.free ?? null, junkNotifyGB, lastCheck, pressure, now, checked: checked ?? [] });
  const known = knownMalware(watch, checked ?? []);
  const top = busiest(latest);
  const state = store.getState();

  const run = (action: CardAction) => {
    switch (action.kind) {
      case 'menu': return act(action.word);
      case 'junk-scan': return void state.junkScan();
      case 'clean': return void state.clean();
      case 'malware': return void state.malwareCheck();
      case 'stop': return void state.stop();
      case 'idle': return state.idle();
      case 'dismiss':
        state.idle();
        return void useWatch.getState().dismiss(action.what);
    }
  };

  // The count of the one list the card names from, so the chip never counts fewer files than the card shows.
  const chip = malwareFound !== null
    ? known.length > 0 ? { text: `${known.length} found`, tone: 'risk' } : { text: 'None found', tone: 'good' }
    : lastCheck ? { text: 'Checked', tone: 'good' } : { text: 'Not checked', tone: 'muted' };
  const freeText = disk ? formatBytes(disk.free) : '–';
  const donut = volume && disk ? {
    kind: 'donut' as const, label: `${volume.name}: ${freeText} free${kept ? `, ${kept}` : ''}`, thickness: 0.22,
    data: { name: volume.name, children: [
      { name: 'Used', value: disk.used, tone: freeShare < 0.1 ? 'risk' as const : undefined },
      ...keptAndFree(disk),
    ].filter((slice) => (slice.value ?? 0) > 0) },
  } : { kind: 'donut' as const, label: 'Startup disk', data: null, thickness: 0.22 };

  return (
    <main className="mb-popover" data-module="smartcare" ref={root} data-entrance={entrance % 2}>
      <header className="mb-head">
        <div className="mb-head__text">
          <h1 className="mb-head__health">Computer Health: <span className={`mb-level is-${health.level}`}>{health.label}</span></h1>
          <div className="mb-head__sub">{`${model.data || 'This computer'} · ${health.reason}`}</div>
        </div>
        <div className="mb-head__donut" title={donut.label}>
          <ChartFrame module="smartcare" size={52} spec={donut} />
        </div>
      </header>

      <section className="mb-malware" aria-label="Known malware">
        <div className="mb-malware__text">
          <div className="mb-malware__title">Known malware <span className={`mb-chip is-${chip.tone}`}>{chip.text}</span></div>
          <div className="mb-malware__line">
            {lastCheck ? `Last checked ${relativeLower(lastCheck.at, now)} · Quindle’s own malware signatures` : 'On demand, with Quindle’s own malware signatures'}
          </div>
        </div>
        <button type="button" className="button button--small" disabled={busy} onClick={() => void state.malwareCheck()}>Check now</button>
      </section>

      <div className="mb-tiles">
        <Tile title={volume?.name ?? 'Startup disk'}>
          <div className={`mb-tile__figure${freeShare < 0.15 ? ' is-risk' : ''}`}>{`Available: ${freeText}`}</div>
          {disk ? <DiskBar disk={disk} warn={freeShare < 0.15} /> : <Bar share={0} />}
          {kept && <div className="mb-tile__meta">{kept}</div>}
          <button type="button" className="mb-tile__action" disabled={busy} onClick={() => void state.junkScan()}>Free Up</button>
        </Tile>
        <Tile title="Memory">
          <div className="mb-tile__figure">{`Pressure: ${pressureWord(pressure)}`}</div>
          <div className="mb-tile__line">{latest ? `${formatBytes(latest.memory.used)} of ${formatBytes(latest.memory.total)}` : '–'}</div>
          <button type="button" className="mb-tile__action" onClick={() => act('go-performance')}>What’s using it</button>
        </Tile>
        {battery && (
          <Tile title="Battery" corner={formatPercent(battery.level)}>
            <Bar share={battery.level} warn={!battery.onPower && battery.level <= 0.15} />
            <div className="mb-tile__line">{batteryState(battery)}</div>
            {battery.health && <div className="mb-tile__meta">{`Health: ${battery.health}`}</div>}
          </Tile>
        )}
        <Tile title="Processor" corner={latest ? `${Math.round(latest.cpu)}%` : '–'}>
          <Spark values={samples.map((s) => s.cpu)} max={100} />
          <div className="mb-tile__line is-wrapping">{top ? `Busiest: ${top.name} ${Math.round(top.cpu)}%` : 'Reading…'}</div>
        </Tile>
        <Tile title="Network">
          <div className="mb-tile__line">{latest ? `↑ ${formatRate(latest.network.sentPerSec)}` : '–'}</div>
          <div className="mb-tile__line">{latest ? `↓ ${formatRate(latest.network.receivedPerSec)}` : '–'}</div>
          <Spark values={samples.map((s) => s.network.sentPerSec + s.network.receivedPerSec)} />
        </Tile>
        <DrivesTile drives={drives.data ?? []} refetch={() => void drives.refetch()} />
      </div>

      <TaskCardView card={card} busy={busy} run={run} />

      <footer className="mb-foot">
        <button type="button" className="mb-foot__icon" aria-label="Quit Quindle" title="Quit Quindle" onClick={() => act('quit')}>
          <Icon name="power" size={16} />
        </button>
        <button type="button" className="mb-foot__open" onClick={() => act('open')}><Mark size={16} />Open Quindle</button>
        <button type="button" className="mb-foot__icon" aria-label="Settings" title="Settings" onClick={() => act('settings')}>
          <Icon name="settings" size={16} />
        </button>
      </footer>
    </main>
  );
}
