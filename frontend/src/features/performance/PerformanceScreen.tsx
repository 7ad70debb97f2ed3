// Performance: vitals read live, maintenance tasks run through one prompt, what opens at login and runs in the
// background, and the apps working hardest.
import type { ReactNode } from 'react';
import { formatAge, formatBytes, formatCountNoun, formatPercent } from '../../format';
import { client } from '../../ipc';
import type { MaintenanceTask, StartupItem } from '../../ipc/types';
import { showNotice } from '../../window/notices';
import { LaunchItemRow } from '../protection/LaunchItemRow';
import { AppIcon, Badge, EmptyState, LinkButton, ReviewLayout, SectionHeader, SelectionSummary, SidebarRow, StepList, TriStateCheck, type Step } from '../../ui/review/kit';
import { triState } from '../../ui/review/rules';
import { CommandButton, HeroLayout, IntroScreen, ModuleScreen, TitleBlock } from '../../ui/ModuleScreen';
import { useLiveActivity } from '../monitor/live';
import { useWatchLive } from '../monitor/MonitorScreen';
import { heavyApps, heavyEmpty, maintenanceFigures, pickedTasks, pressureLabel, tasksBlurb, vitals } from './rows';
import type { Section } from './store';
import { usePerformance } from './use_performance';
import '../monitor/system.css';

const TITLE = 'Performance';

function Vitals() {
  useWatchLive();
  const sample = useLiveActivity((s) => s.history[s.history.length - 1]);
  if (!sample) return <p className="page-head__body" role="status">Reading this computer…</p>;
  return (
    <div className="vitals">
      {vitals(sample).map((v) => (
        <article key={v.title} className="vital" aria-label={v.title}>
          <span className="live-card__label">{v.title}</span>
          <span className={`vital__figure${v.tone !== 'neutral' ? ` tone-${v.tone}` : ''}`}>{v.figure}</span>
          {v.lines.map((l) => <span key={l} className="live-card__line">{l}</span>)}
          <p className="vital__text">{v.text}</p>
        </article>
      ))}
    </div>
  );
}

function TaskRows({ tasks }: { tasks: MaintenanceTask[] }) {
  const { selected, toggle } = usePerformance();
  return (
    <ul className="snap-list">
      {tasks.map((t) => (
        <li key={t.id} className={`task-row${t.unavailable ? ' is-unavailable' : ''}`}
          onClick={() => !t.unavailable && toggle([t.id], !selected.has(t.id))}>
          <TriStateCheck label={`Select ${t.title}`} disabled={!!t.unavailable} state={selected.has(t.id) ? 'checked' : 'unchecked'}
            onChange={(on) => toggle([t.id], on)} />
          <div>
            <div className="task-row__title">{t.title}{t.recommended && <Badge tone="good">Recommended</Badge>}
              {t.needsAdmin && <Badge>Needs password</Badge>}</div>
            <div className="task-row__body">{t.unavailable ?? t.summary}</div>
          </div>
          <span className="task-row__when">{t.lastRun === null ? 'Never run' : `Ran ${formatAge(t.lastRun).toLowerCase()}`}</span>
        </li>
      ))}
    </ul>
  );
}

function StartupRows({ items, none }: { items: StartupItem[]; none: string }) {
  if (items.length === 0) return <EmptyState title={none} />;
  return <ul className="snap-list">{items.map((i) => (
    <LaunchItemRow key={i.id} item={i} compact onRemoved={(id) => usePerformance.getState().dropStartup(id)} />))}</ul>;
}

function HeavyRows() {
  const activity = usePerformance((s) => s.activity);
  const apps = heavyApps(activity?.processes ?? []);
  if (apps.length === 0) {
    const empty = heavyEmpty(activity);
    return <EmptyState title={empty.title} body={empty.body} />;
  }
  const quit = async (pid: number, name: string, started?: number) => {
    const asked = await client.appQuit(pid, started).catch(() => false);
    if (asked) {
      usePerformance.setState({ activity: activity && { ...activity, processes: activity.processes.filter((p) => p.pid !== pid) } });
      showNotice(`Asked ${name} to quit.`, 'success');
    } else {
      showNotice(`${name} did not quit. It may have unsaved work.`);
    }
  };
  return (
    <ul className="proc-list">
      {apps.map((p) => (
        <li key={p.pid} className="proc-row">
          <AppIcon path={p.app} size={32} />
          <span className="proc-row__name">{p.name}</span>
          <span />
          <span className="proc-row__num">{`${Math.round(p.cpu)}% CPU`}</span>
          <span className="proc-row__num">{formatBytes(p.memory)}</span>
          <span>{p.app && <button type="button" className="button button--small" onClick={() => void quit(p.pid, p.name, p.started)}>Quit</button>}</span>
        </li>
      ))}
    </ul>
  );
}

function sectionsOf(s: ReturnType<typeof usePerformance.getState>) {
  const login = s.startup?.items.filter((i) => i.kind === 'loginItem') ?? [];
  const background = s.startup?.items.filter((i) => i.kind !== 'loginItem') ?? [];
  const heavy = heavyApps(s.activity?.processes ?? []);
  return { login, background, heavy };
}

function Review() {
  const s = usePerformance();
  const { login, background, heavy } = sectionsOf(s);
  const available = s.tasks.filter((t) => !t.unavailable);
  const picked = pickedTasks(s.tasks, s.selected);
  const body: Record<Section, ReactNode> = {
    vitals: <><SectionHeader title="Vitals" body="How this computer is running right now, read live. What each figure means is under it; nothing here claims to make it faster." /><Vitals /></>,
    tasks: <><SectionHeader title="Maintenance tasks" body={tasksBlurb(s.tasks)} /><TaskRows tasks={s.tasks} /></>,
    login: <><SectionHeader title="Login items" body="Apps that open when you log in. Fewer means a faster start." /><StartupRows items={login} none="Nothing opens at login." /></>,
    background: <><SectionHeader title="Background items" body="Helpers and agents that run without a window. Remove the ones for apps you no longer use." /><StartupRows items={background} none="Nothing runs in the background." /></>,
    heavy: <><SectionHeader title="Heavy apps" body="Apps using a lot of processor or memory right now. Quitting one frees it at once."
      trailing={<button type="button" className="button button--small" onClick={() => void s.refreshActivity()}> Refresh</button>} /><HeavyRows /></>,
  };
  return (
    <ModuleScreen title={TITLE} onStartOver={s.back} startOverLabel="Back"
      action={
        <div className="review-action">
          <SelectionSummary count={picked.length} noun="task" />
          <CommandButton label="Run" disabled={picked.length === 0} onClick={() => void s.run()} />
          <span className="review-action__note">{s.error ?? (picked.some((t) => t.needsAdmin) ? 'An administrator’s password is asked for once.' : '')}</span>
        </div>
      }>
      <ReviewLayout
        sidebar={<>
          <SidebarRow icon="activity" label="Vitals" hint="Memory, processor, battery" active={s.section === 'vitals'} onActivate={() => s.setSection('vitals')} />
          <SidebarRow icon="wrench" label="Maintenance tasks" hint={`${available.filter((t) => s.selected.has(t.id)).length} of ${available.length} selected`}
            active={s.section === 'tasks'} onActivate={() => s.setSection('tasks')}
            check={<TriStateCheck label="Select all tasks" state={triState(available.filter((t) => s.selected.has(t.id)).length, available.length)}
              onChange={(on) => s.toggle(available.map((t) => t.id), on)} />} />
          <SidebarRow icon="rocket" label="Login items" value={login.length} active={s.section === 'login'} onActivate={() => s.setSection('login')} />
          <SidebarRow icon="layers" label="Background items" value={background.length} active={s.section === 'background'} onActivate={() => s.setSection('background')} />
          <SidebarRow icon="bolt" label="Heavy apps" value={heavy.length} active={s.section === 'heavy'} onActivate={() => s.setSection('heavy')} />
        </>}
        list={body[s.section]} />
    </ModuleScreen>
  );
}

export function PerformanceScreen() {
  const s = usePerformance();
  const picked = pickedTasks(s.tasks, s.selected);
  const admin = picked.some((t) => t.needsAdmin);
  const live = useLiveActivity((st) => st.history[st.history.length - 1]);
  if (s.phase === 'intro') return <IntroScreen module="performance" onScan={() => void s.scan()} />;
  if (s.phase === 'scanning')
    return (
      <ModuleScreen title={TITLE} action={<CommandButton label="Stop" progress onClick={s.reset} />}>
        <HeroLayout module="performance" busy>
          <TitleBlock eyebrow="Checking performance" title="Looking at what slows you down"
            blurb="Maintenance that is due, what opens at login, and what runs in the background." />
          <StepList steps={['Maintenance tasks', 'Login items', 'Background items', 'Heavy apps'].map((l) => ({ key: l, label: l, state: 'active' as const }))} />
        </HeroLayout>
      </ModuleScreen>
    );
  if (s.phase === 'review') return <Review />;
  if (s.phase === 'running')
    return (
      <ModuleScreen title={TITLE} action={<CommandButton label="Running" disabled progress={picked.length ? s.started.length / picked.length : true} />}>
        <HeroLayout module="performance" busy>
          <TitleBlock eyebrow="Running maintenance" title="Tuning this computer"
            blurb={admin ? 'The system may ask for an administrator’s password — that is its own prompt, not Quindle’s.' : 'This takes a moment.'} />
          <StepList steps={picked.map((t) => ({ key: t.id, label: t.title,
            state: t.id === s.current ? 'active' as const : s.started.includes(t.id) ? 'done' as const : 'waiting' as const }))} />
        </HeroLayout>
      </ModuleScreen>
    );
  if (s.phase === 'done') {
    const ok = s.results.filter((r) => r.ok).length;
    const failed = s.results.find((r) => !r.ok);
    return (
      <ModuleScreen title={TITLE} onStartOver={s.reset} action={<CommandButton label="Done" onClick={s.reset} />}>
        <HeroLayout module="performance" glyph="check">
          <TitleBlock eyebrow="Maintenance complete" title={ok === s.results.length ? 'This computer is tuned up' : `${ok} of ${s.results.length} tasks ran`}
            blurb={failed?.message ?? 'Everything you chose ran. Quindle will suggest each task again when it is due.'} />
          <StepList steps={s.results.map((r) => ({ key: r.id, label: s.tasks.find((t) => t.id === r.id)?.title ?? r.id, state: r.ok ? 'done' as const : 'failed' as const }))} />
        </HeroLayout>
      </ModuleScreen>
    );
  }
  const { login, background, heavy } = sectionsOf(s);
  const sample = live ?? s.activity;
  const level = sample ? pressureLabel(sample.memory.pressure) : null;
  const upkeep = maintenanceFigures(s.tasks, picked.length);
  const steps = [
    { key: 'vitals', label: 'Vitals', value: level ? `${level} memory pressure${sample && sample.memory.swapUsed > 0 ? ` · ${formatBytes(sample.memory.swapUsed)} swap` : ''}` : 'Memory, processor, battery' },
    { key: 'tasks', label: 'Maintenance tasks', value: upkeep.step },
    { key: 'login', label: 'Login items', value: formatCountNoun(login.length, 'item') },
    { key: 'background', label: 'Background items', value: formatCountNoun(background.length, 'item') },
    { key: 'heavy', label: 'Heavy apps', value: heavy.length ? formatCountNoun(heavy.length, 'app')
      : s.activity ? `${formatPercent(s.activity.memory.total ? s.activity.memory.used / s.activity.memory.total : 0)} of memory in use` : 'None' },
  ].map((step): Step => ({ ...step, state: step.key !== 'tasks' ? 'done'
    : s.tasks.length === 0 ? 'failed' : s.tasks.every((t) => t.unavailable) ? 'unavailable' : 'done' }));
  return (
    <ModuleScreen title={TITLE} onStartOver={s.reset}
      action={picked.length ? <CommandButton label="Run" onClick={() => void s.run()} /> : <CommandButton label="Review" onClick={() => s.review()} />}>
      <HeroLayout module="performance" glyph="check">
        <TitleBlock eyebrow="Scan complete" title={upkeep.title} blurb={upkeep.blurb} />
        <StepList steps={steps} />
        <LinkButton label="Review Details" onClick={() => s.review()} />
      </HeroLayout>
    </ModuleScreen>
  );
}
