// The Applications module: scan, results, the review with its uninstaller, updater and file-leftovers sections,
// the working page and the done page.
import { useEffect, useState } from 'react';
import { ArrowRight, Package, Search } from 'lucide-react';
import type { AppRecord, AppUpdate, Leftover, OrphanApp, UninstallPlan } from '../../ipc/types';
import { formatAge, formatBytes, formatCount, formatCountNoun } from '../../format';
import { showNotice } from '../../window/notices';
import { Icon } from '../../ui/icons';
import { cssVars } from '../../ui/css_vars';
import { CommandButton, DoneScreen, HeroLayout, IntroScreen, ModuleScreen, TitleBlock } from '../../ui/ModuleScreen';
import { CleanupSummary } from '../staging/CleanupSummary';
import {
  AppIcon, Badge, ByteFigure, EmptyState, LinkButton, ReviewLayout, SectionHeader, SelectionSummary, SidebarRow,
  StepList, TriStateCheck, useMinuteClock,
} from '../../ui/review/kit';
import { triState } from '../../ui/review/rules';
import {
  KINDS, asksToTick, doneEyebrow, fetchLabel, footprintLine, isUnused, kindBytes, kindOf, leftoverStatus,
  leftoversValue, orphanBytes, pendingInstalls, placeName, plannedStatus, resultsTitle, shownApps, shownFilters, shownPath, sourceBadge, copiesCommand,
  isFlatpak, systemAppCount, systemAppsNote, uninstallerValue, updaterValue, type AppSection,
} from './rules';
import { cannotInstallHere, installingLine, isPackaged, packageLabel, packagesLine, packageStatus } from './packages';
import { openLink, useApplications } from './page';
import type { FootprintRead } from './store';
import './applications.css';

const TITLE = 'Applications';

export function ApplicationsScreen() {
  const phase = useApplications((s) => s.phase);
  const store = useApplications.getState;
  if (phase === 'intro')
    return <IntroScreen module="applications" onScan={() => void store().scan()}
      extra={<p className="apps-intro-note">Checking for updates asks each app’s own update feed, apt’s package lists, Flatpak and Homebrew, where this system has them.</p>} />;
  if (phase === 'scanning') return <ScanningPage />;
  if (phase === 'results') return <ResultsPage />;
  if (phase === 'review') return <ReviewPage />;
  if (phase === 'working') return <WorkingPage />;
  return <DonePage />;
}

function ScanningPage() {
  const parts = useApplications((s) => s.parts);
  const done = Number(parts.apps) + Number(parts.leftovers) + Number(parts.updates);
  const step = (key: keyof typeof parts, label: string, icon: string) =>
    ({ key, label, icon, state: parts[key] ? 'done' as const : 'active' as const });
  return (
    <ModuleScreen title={TITLE}
      action={<CommandButton label="Stop" ariaLabel="Stop checking apps" progress={done === 0 ? true : done / 3}
        onClick={() => useApplications.getState().reset()} />}>
      <HeroLayout module="applications" busy>
        <TitleBlock eyebrow="Looking at your apps" title="Checking every app"
          blurb="How big each one is, what removed apps left behind, and which have updates waiting." />
        <StepList steps={[step('apps', 'Installed apps', 'appstore'), step('leftovers', 'File leftovers', 'package'),
          step('updates', 'Available updates', 'update')]} />
      </HeroLayout>
    </ModuleScreen>
  );
}

function ResultsPage() {
  const s = useApplications();
  const now = useMinuteClock() / 1000;
  const { title, blurb } = resultsTitle(s.apps, s.orphans, s.updates);
  const open = (section: AppSection) => s.review(section);
  const rows: { section: AppSection; icon: string; label: string; value: string; loud: boolean }[] = [
    { section: 'updater', icon: 'update', label: 'App Updater', value: updaterValue(s.updatesFailed, s.updates.length),
      loud: !s.updatesFailed && s.updates.length > 0 },
    { section: 'leftovers', icon: 'package', label: 'File Leftovers', value: leftoversValue(s.orphans), loud: false },
    { section: 'uninstaller', icon: 'trash', label: 'App Uninstaller', value: uninstallerValue(s.apps, now), loud: false },
  ];
  const reviewSection = s.orphans.length > 0 && s.updates.length === 0 ? 'leftovers' : s.section;
  return (
    <ModuleScreen title={TITLE} onStartOver={() => s.reset()}
      action={<CommandButton label="Review" onClick={() => s.review(reviewSection)} />}>
      <HeroLayout module="applications" glyph="check">
        <TitleBlock title={title} blurb={blurb} />
        <div className="apps-results">
          {rows.map((row) => (
            <button key={row.section} type="button" className="apps-results__row" onClick={() => open(row.section)}>
              <span className="icon-bead" data-module="applications"><Icon name={row.icon} size={16} /></span>
              <span className="apps-results__label">{row.label}</span>
              <span className={`apps-results__value${row.loud ? ' is-loud' : ''}`}>{row.value}</span>
              <ArrowRight size={16} aria-hidden="true" />
            </button>
          ))}
        </div>
        <LinkButton label="Review Details" onClick={() => s.review()} />
      </HeroLayout>
    </ModuleScreen>
  );
}

function ReviewPage() {
  const s = useApplications();
  const pickedApps = s.apps.filter((a) => s.pickedApps.has(a.path) && !a.system);
  const pickedLeftovers = s.orphans.flatMap((o) => o.leftovers).filter((l) => s.pickedLeftovers.has(l.path));
  const count = pickedApps.length + pickedLeftovers.length;
  const bytes = pickedApps.reduce((t, a) => t + a.bundleBytes, 0) + pickedLeftovers.reduce((t, l) => t + l.bytes, 0);
  const own = s.apps.filter((a) => !a.system);
  const sidebar = (
    <div className="apps-sidebar">
      <SidebarRow icon="trash" label="Uninstaller" hint={formatCountNoun(own.length, 'app')}
        value={pickedApps.length > 0 ? `${formatCount(pickedApps.length)} picked` : undefined}
        active={s.section === 'uninstaller'} onActivate={() => s.setSection('uninstaller')} />
      <SidebarRow icon="update" label="Updater"
        hint={updaterValue(s.updatesFailed, s.updates.length)}
        active={s.section === 'updater'} onActivate={() => s.setSection('updater')} />
      <SidebarRow icon="package" label="Leftovers"
        hint={s.orphans.length > 0 ? formatCountNoun(s.orphans.length, 'removed app') : 'None'}
        value={s.orphans.length > 0 ? formatBytes(orphanBytes(s.orphans)) : undefined}
        active={s.section === 'leftovers'} onActivate={() => s.setSection('leftovers')} />
      {s.section === 'uninstaller' && (
        <div className="apps-sidebar__group" role="group" aria-label="Show">
          <div className="apps-sidebar__title">Show</div>
          {shownFilters(s.apps).map((f) => (
            <button key={f.id} type="button" aria-pressed={s.filter === f.id}
              className={`apps-filter${s.filter === f.id ? ' is-active' : ''}`} onClick={() => s.setFilter(f.id)}>
              {f.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
  const header = s.section === 'uninstaller' ? (
    <SectionHeader icon="trash" title="Uninstaller"
      body="Remove an app with everything it keeps in your home folder. Data it may hold is left for you."
      trailing={
        <label className="search-field">
          <Search size={15} aria-hidden="true" />
          <input type="search" placeholder="Search apps" aria-label="Search apps" value={s.query}
            onChange={(e) => s.setQuery(e.target.value)} />
        </label>
      } />
  ) : s.section === 'updater' ? <UpdaterHeader /> : (
    <SectionHeader icon="package" title="File leftovers"
      body="What apps you already removed left in your home folder. Caches and settings are ticked; folders that may hold your data are not." />
  );
  const list = s.section === 'uninstaller' ? <Uninstaller /> : s.section === 'updater' ? <Updater /> : <FileLeftovers />;
  return (
    <ModuleScreen title={TITLE} onStartOver={() => s.back()} startOverLabel="Back"
      action={
        <div className="review-action">
          <SelectionSummary count={count} selectedBytes={bytes} />
          <CommandButton label={pickedApps.length > 0 ? 'Uninstall' : 'Remove'} disabled={count === 0}
            onClick={() => void s.remove()} />
          <div className="review-action__note">
            {pickedApps.length > 0 && <span>Apps are quit first, then held in Recovery with their caches and settings, so Undo can put them back.</span>}
            {s.error && <span className="review-action__error" role="alert">{s.error}</span>}
          </div>
        </div>
      }>
      <ReviewLayout sidebar={sidebar} header={header} list={list} />
    </ModuleScreen>
  );
}

// Apps of the base system are not listed: the package manager keeps them, and removes them only itself. The note
// says so; no command is offered to copy, since the base system's packages are not the user's to remove here.
const REMOVE_COMMAND = 'sudo apt remove';
function PackageManagerNote({ count }: { count: number }) {
  return (
    <div className="apps-row apps-row--note">
      <span className="apps-row__text">
        {systemAppsNote(count, REMOVE_COMMAND)}
      </span>
    </div>
  );
}

function Uninstaller() {
  const s = useApplications();
  const now = useMinuteClock() / 1000;
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const apps = shownApps(s.apps, s.filter, s.query, now);
  const packaged = systemAppCount(s.apps);
  const note = packaged > 0 && <PackageManagerNote count={packaged} />;
  if (apps.length === 0)
    return <>{note}<EmptyState icon="appstore" title="No apps here" body="Nothing matches this filter." /></>;
  const picked = apps.filter((a) => s.pickedApps.has(a.path)).length;
  const toggleOpen = (path: string) => {
    const next = new Set(open);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    setOpen(next);
  };
  return (
    <div className="apps-list">
      {note}
      <div className="apps-row apps-row--all">
        <TriStateCheck state={triState(picked, apps.length)} label="Select every app shown"
          onChange={(on) => s.toggleApps(apps.map((a) => a.path), on)} />
        <span className="apps-row__count">{formatCountNoun(apps.length, 'app')}</span>
      </div>
      {apps.map((app) => (
        <div key={app.path} className="apps-item">
          <div className={`apps-row${s.pickedApps.has(app.path) ? ' is-picked' : ''}`}
            onClick={() => s.toggleApps([app.path], !s.pickedApps.has(app.path))}>
            <TriStateCheck state={s.pickedApps.has(app.path) ? 'checked' : 'unchecked'} label={`Select ${app.name}`}
              onChange={(on) => s.toggleApps([app.path], on)} />
            <AppIcon path={app.path} size={36} />
            <div className="apps-row__text">
              <div className="apps-row__name">
                <span>{app.name}</span>
                {isUnused(app, now) && <Badge tone="warn">Unused</Badge>}
                {app.source === 'appStore' && <Badge>{isFlatpak(app) ? 'Flatpak' : 'App Store'}</Badge>}
              </div>
              <div className="apps-row__meta">
                {app.lastUsed !== null ? `${app.version} · Opened ${formatAge(app.lastUsed, now).toLowerCase()}`
                  : `${app.version} · Last opened not known`}
              </div>
            </div>
            <button type="button" className="apps-row__button"
              aria-label={`${open.has(app.path) ? 'Hide' : 'Show'} what ${app.name} keeps`}
              onClick={(e) => {
                e.stopPropagation();
                toggleOpen(app.path);
              }}>
              {open.has(app.path) ? 'Hide' : 'Footprint'}
            </button>
            <span className="apps-row__bytes">{formatBytes(app.bundleBytes)}</span>
          </div>
          {open.has(app.path) && <FootprintPanel app={app} />}
        </div>
      ))}
    </div>
  );
}

function FootprintPanel({ app }: { app: AppRecord }) {
  const pickedData = useApplications((s) => s.pickedData);
  const home = useApplications((s) => s.home);
  const [read, setRead] = useState<FootprintRead | null>(null);
  useEffect(() => {
    let live = true;
    void useApplications.getState().footprint(app).then((r) => {
      if (live) setRead(r);
    });
    return () => {
      live = false;
    };
  }, [app]);
  const stop = (e: { stopPropagation(): void }) => e.stopPropagation();
  if (!read) return <div className="footprint" onClick={stop}><p className="footprint__line">Measuring what it keeps…</p></div>;
  const fp = read.footprint;
  if (!fp)
    return (
      <div className="footprint" onClick={stop}>
        <p className="footprint__line">What it keeps could not be read. The app itself is {formatBytes(app.bundleBytes)}.</p>
      </div>
    );
  const kinds = kindBytes(fp);
  const total = kinds.reduce((t, k) => t + k.bytes, 0) || 1;
  return (
    <div className="footprint" onClick={stop}>
      <div className="footprint__bar" role="img" aria-label="What the app takes, by kind">
        {kinds.map((k) => (
          <span key={k.id} className="footprint__segment"
            style={cssVars({ '--share': `${(k.bytes / total) * 100}%`, '--colour': KINDS.find((x) => x.id === k.id)!.colour })} />
        ))}
      </div>
      <p className="footprint__line">{footprintLine(fp, pickedData)}</p>
      {kinds.map((k) => {
        const kind = KINDS.find((x) => x.id === k.id)!;
        const entries = fp.leftovers.filter((l) => kindOf(l.location) === k.id);
        return (
          <div key={k.id} className="footprint__kind">
            <div className="footprint__kind-head">
              <span className="footprint__swatch" style={cssVars({ '--colour': kind.colour })} />
              <span>{kind.label}</span>
              <span className="footprint__bytes">{formatBytes(k.bytes)}</span>
            </div>
            {k.id === 'app' && (isPackaged(read.packages) ? <PackageEntries plan={read.packages} /> : (
              <div className="footprint__entry">
                <span className="footprint__path">{shownPath(app.path, home)}</span>
                <span className="footprint__status">{plannedStatus(read.plan.get(app.path))}</span>
                <span className="footprint__bytes">{formatBytes(fp.bundleBytes)}</span>
              </div>
            ))}
            {entries.map((l) => <FootprintEntry key={l.path} leftover={l} read={read} />)}
          </div>
        );
      })}
    </div>
  );
}

// The packages its package manager removes with the app, or why it may not.
function PackageEntries({ plan }: { plan: UninstallPlan }) {
  return (
    <>
      <p className={plan.refusal ? 'footprint__packages footprint__packages--refused' : 'footprint__packages'}>{packagesLine(plan)}</p>
      {plan.packages.map((p) => (
        <div key={`${p.name}:${p.architecture}`} className="footprint__entry">
          <span className="footprint__path">{packageLabel(plan, p)}</span>
          <span className="footprint__status">{packageStatus(plan)}</span>
        </div>
      ))}
    </>
  );
}

function FootprintEntry({ leftover: l, read }: { leftover: Leftover; read: FootprintRead }) {
  const ticked = useApplications((s) => s.pickedData.has(l.path));
  const home = useApplications((s) => s.home);
  const path = shownPath(l.path, home);
  return (
    <div className="footprint__entry">
      {asksToTick(l) ? (
        <TriStateCheck state={ticked ? 'checked' : 'unchecked'} label={`Also remove ${path}`}
          onChange={(on) => useApplications.getState().toggleData([l.path], on)} />
      ) : <span className="footprint__spacer" />}
      <span className="footprint__path">{path}</span>
      {l.assessment.action !== 'remove' && !l.needsAdmin && <Badge tone="warn">May hold your data</Badge>}
      <span className="footprint__status">{leftoverStatus(l, ticked, read.plan.get(l.path))}</span>
      <span className="footprint__bytes">{formatBytes(l.bytes)}</span>
    </div>
  );
}

function UpdaterHeader() {
  const updates = useApplications((s) => s.updates);
  const installs = useApplications((s) => s.installs);
  const pending = pendingInstalls(updates, installs);
  return (
    <SectionHeader icon="update" title="Updater"
      body="Newer versions your apps offer. Apps from apt and Flatpak update through their package manager, the installed version held in Recovery first; Homebrew’s: copy the command and run it in a terminal."
      trailing={pending.length > 1 ? (
        <button type="button" className="apps-row__button apps-row__button--strong"
          onClick={() => void useApplications.getState().installAll()}>
          Update All ({formatCount(pending.length)})
        </button>
      ) : undefined} />
  );
}

function Updater() {
  const updates = useApplications((s) => s.updates);
  const failed = useApplications((s) => s.updatesFailed);
  const problems = useApplications((s) => s.updateProblems);
  const notes = problems.map((p) => <div key={p} className="apps-row apps-row--note" role="status"><span className="apps-row__text">{p}</span></div>);
  if (updates.length === 0)
    return <>{notes}{failed
      ? <EmptyState icon="alert" title="Updates could not be checked"
        body="Quindle could not reach the update feeds. Check your connection and scan again." />
      : <EmptyState title="No updates found"
        body="Quindle asks the update feeds your apps name, apt’s package lists, Flatpak and Homebrew, where this system has them. An app that none of them covers is not checked." />}</>;
  return <div className="apps-list">{notes}{updates.map((u) => <UpdateRow key={u.bundleId + u.path} update={u} />)}</div>;
}

function UpdateRow({ update: u }: { update: AppUpdate }) {
  const install = useApplications((s) => s.installs.get(u.path));
  const line = install?.state === 'done' ? <span>Updated to {install.to}</span>
    : install?.state === 'failed' ? <span className="apps-danger">{install.message}</span>
      : install?.state === 'installing' ? <span>{installingLine(u)}</span>
        : <span>{u.current} <ArrowRight size={12} aria-label="to" /> {u.latest}{cannotInstallHere(u) && <> · {cannotInstallHere(u)}</>}</span>;
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(u.notes ?? '');
      showNotice(`Copied: ${u.notes}. Run it in a terminal.`);
    } catch {
      showNotice('The command could not be copied.');
    }
  };
  return (
    <div className="apps-row apps-row--update">
      {u.path ? <AppIcon path={u.path} size={36} /> : <span className="app-icon apps-package" style={cssVars({ '--icon-size': '36px' })}><Package size={18} aria-hidden="true" /></span>}
      <div className="apps-row__text">
        <div className="apps-row__name"><span>{u.name}</span><Badge>{sourceBadge(u)}</Badge></div>
        <div className="apps-row__meta">{line}</div>
      </div>
      {u.notes && !copiesCommand(u) && (
        <button type="button" className="apps-row__button" onClick={() => void openLink(u.notes)}>What’s new</button>
      )}
      {install?.state !== 'done' && (
        copiesCommand(u) && !u.installable ? (
          <button type="button" className="apps-row__button" onClick={() => void copy()}>Copy command</button>
        ) : u.installable ? (
          <button type="button" className="apps-row__button apps-row__button--strong" disabled={install?.state === 'installing'}
            onClick={() => void useApplications.getState().install(u)}>
            {install?.state === 'installing' ? 'Updating…' : install?.state === 'failed' ? 'Try again' : 'Update'}
          </button>
        ) : (
          <button type="button" className="apps-row__button" disabled={!u.url} onClick={() => void openLink(u.url)}>
            {fetchLabel(u)}
          </button>
        )
      )}
    </div>
  );
}

function FileLeftovers() {
  const orphans = useApplications((s) => s.orphans);
  if (orphans.length === 0)
    return <EmptyState title="No leftovers" body="Nothing in your home folder belongs to an app that is gone." />;
  return <div className="apps-list">{orphans.map((o) => <OrphanCard key={o.bundleId} orphan={o} />)}</div>;
}

function OrphanCard({ orphan: o }: { orphan: OrphanApp }) {
  const picked = useApplications((s) => s.pickedLeftovers);
  const home = useApplications((s) => s.home);
  const toggle = useApplications.getState().toggleLeftovers;
  const count = o.leftovers.filter((l) => picked.has(l.path)).length;
  return (
    <div className="orphan-card">
      <div className="apps-row">
        <TriStateCheck state={triState(count, o.leftovers.length)} label={`Select ${o.name}`}
          onChange={(on) => toggle(o.leftovers.map((l) => l.path), on)} />
        <span className="app-icon apps-package" style={cssVars({ '--icon-size': '36px' })}><Package size={18} aria-hidden="true" /></span>
        <div className="apps-row__text">
          <div className="apps-row__name"><span>{o.name}</span></div>
          <div className="apps-row__meta">{o.bundleId}</div>
        </div>
        <span className="apps-row__bytes">{formatBytes(o.bytes)}</span>
      </div>
      {o.leftovers.map((l) => (
        <div key={l.path} className="apps-row apps-row--leftover" onClick={() => toggle([l.path], !picked.has(l.path))}>
          <TriStateCheck state={picked.has(l.path) ? 'checked' : 'unchecked'} label={`Select ${placeName(l.path, home)}`}
            onChange={(on) => toggle([l.path], on)} />
          <div className="apps-row__text">
            <div className="apps-row__name">
              <span>{placeName(l.path, home)}</span>
              {l.assessment.action === 'review' && <Badge tone="warn">May hold data</Badge>}
            </div>
            <div className="apps-row__meta">{shownPath(l.path, home)}</div>
          </div>
          <span className="apps-row__bytes">{formatBytes(l.bytes)}</span>
        </div>
      ))}
    </div>
  );
}

function WorkingPage() {
  const working = useApplications((s) => s.working);
  return (
    <ModuleScreen title={TITLE} action={<CommandButton label="Uninstalling" progress disabled />}>
      <HeroLayout module="applications" busy>
        <TitleBlock eyebrow="Uninstalling" title={working ?? 'Getting ready'}
          blurb="Quitting it if it is open, then holding it and what it keeps in Recovery." />
      </HeroLayout>
    </ModuleScreen>
  );
}

function DonePage() {
  const s = useApplications();
  const outcome = s.outcome ?? { apps: 0, leftovers: 0, bytes: 0, txs: [] };
  return (
    <DoneScreen module="applications" title={TITLE} onDone={() => s.reset()}>
        <TitleBlock eyebrow={doneEyebrow(outcome.apps, outcome.leftovers)} title={<ByteFigure value={outcome.bytes} />}
          blurb="cleaned, measured on the disk. Apps are moved to Recovery, so Undo puts one back exactly as it was — they are not free space until Recovery is emptied." />
        <CleanupSummary txs={outcome.txs} onChange={(txs) => s.setOutcome(txs)} />
        <LinkButton label="Back to your apps" onClick={() => s.review()} />
    </DoneScreen>
  );
}

