// The Protection module: intro, the six checks running, results, the review of each section, working and done.
import { useState, type ReactNode } from 'react';
import { ChevronDown, ChevronRight, RefreshCw } from 'lucide-react';
import { client, useScan } from '../../window/page';
import { formatAge, formatBytes, formatCount, formatCountNoun, middleEllipsis } from '../../format';
import { openSettingsPane, revealPath, settingsPaneOpens } from '../../ipc/services';
import type { BrowserExtension, CheckupRow, PrivacyTrace } from '../../ipc';
import { useTildePath } from '../../window/home';
import { standingThreats, threatsPutBack, useThreats } from '../../window/threats';
import { showNotice } from '../../window/notices';
import { errorText } from '../../ui/error_text';
import { BusyScreen, CommandButton, DoneScreen, HeroLayout, IntroScreen, ModuleScreen, TitleBlock } from '../../ui/ModuleScreen';
import {
  AppIcon, Badge, EmptyState, LinkButton, ReviewLayout, SectionHeader, SelectionSummary, SidebarRow, StepList,
  TriStateCheck, type Step,
} from '../../ui/review/kit';
import { triState } from '../../ui/review/rules';
import { Icon } from '../../ui/icons';
import { ghostSpec, registerHeroSource, type HeroSpec } from '../../ui/charts/HeroChart';
import { isEmptyTree } from '../../ui/charts/data';
import { showInFileManager } from '../../ui/file_manager';
import { CleanupSummary } from '../staging/CleanupSummary';
import { useProtection } from './protection';
import { LaunchItemRow, LevelBadge } from './LaunchItemRow';
import {
  PRIVACY_SETTINGS, attentionFirst, canReset, checksValue, counts, doneBlurb, doneTitle, fixCommand,
  grantName, heroCentre, heroTree, needsAttention, owners, picked, resultsAction, threatKey, traceKey,
  type PartName, type Section,
} from './rows';
import './protection.css';

const TITLE = 'Protection';
const INTRO_LINE = 'Checks the programs on this computer against Quindle’s own malware signatures. It finds known malware, not new or unknown threats, and it is not real-time protection.';

function useProtectionHero(): HeroSpec {
  const traces = useProtection((s) => s.traces);
  const threats = useProtection((s) => s.threats);
  const data = heroTree(traces);
  // Without traces the chart is the placeholder, named as such; the malware count still stands in its centre.
  if (!data || isEmptyTree(data)) return { ...ghostSpec('protection'), centre: heroCentre(threats), centreOnGhost: true };
  return { kind: 'sunburst', data, label: 'Privacy traces by app', centre: heroCentre(threats) };
}
registerHeroSource('protection', useProtectionHero);

function Intro() {
  return <IntroScreen module="protection" onScan={() => void useProtection.getState().scan()}
    extra={<p className="protection-intro-line">{INTRO_LINE}</p>} />;
}

const STEPS: readonly { part: PartName; label: string; icon: string }[] = [
  { part: 'startup', label: 'Launch items', icon: 'rocket' },
  { part: 'malware', label: 'Malware', icon: 'bug' },
  { part: 'traces', label: 'Privacy traces', icon: 'eye' },
  { part: 'permissions', label: 'App permissions', icon: 'lock' },
  { part: 'checkup', label: 'System protections', icon: 'shield' },
  { part: 'extensions', label: 'Browser extensions', icon: 'puzzle' },
];

function Scanning() {
  const parts = useProtection((s) => s.parts);
  const progress = useProtection((s) => s.progress);
  const tilde = useTildePath();
  const total = progress?.total ?? 0;
  const steps: Step[] = STEPS.map((s) => ({
    key: s.part, label: s.label, icon: s.icon, state: parts[s.part],
    value: s.part === 'malware' && total > 0 ? `${formatCount(progress?.scanned ?? 0)} of ${formatCount(total)}` : undefined,
  }));
  return (
    <ModuleScreen title={TITLE}
      action={<CommandButton label="Stop" ariaLabel="Stop the scan" progress={total > 0 ? (progress?.scanned ?? 0) / total : true}
        onClick={() => void useProtection.getState().stop()} />}>
      <HeroLayout module="protection" busy>
        <TitleBlock eyebrow="Checking this computer" title={`${formatCount(progress?.scanned ?? 0)} files checked`}
          blurb={progress?.current
            ? <span className="title-block__path">{middleEllipsis(tilde(progress.current), 64)}</span>
            : 'Programs that start by themselves are checked first.'} />
        <StepList steps={steps} />
      </HeroLayout>
    </ModuleScreen>
  );
}

function useCounts() {
  const threats = useProtection((s) => s.threats);
  const traces = useProtection((s) => s.traces);
  const privacy = useProtection((s) => s.privacy);
  const checks = useProtection((s) => s.checks);
  const startup = useProtection((s) => s.startup);
  return counts({ threats, traces, privacy, checks, startup });
}

function runAction(action: string) {
  const store = useProtection.getState();
  if (action === 'Done') store.reset();
  else if (action === 'Review') store.review();
  else void store.protect();
}

function Results() {
  const c = useCounts();
  const threats = useProtection((s) => s.threats);
  const traces = useProtection((s) => s.traces);
  const selected = useProtection((s) => s.selected);
  const fdaGranted = useScan((s) => s.fdaGranted);
  const privacyNote = useProtection((s) => s.privacy?.note ?? null);
  const chosen = picked(selected, threats, traces);
  const action = resultsAction(c, chosen.threats.length, chosen.traces.length);
  const blurb = c.threats === 0
    ? `${formatCount(threats?.scanned ?? 0)} files checked against ${formatCount(threats?.rules ?? 0)} of Quindle’s malware signatures. That finds known malware only.`
    : 'Move them to Recovery now, where whatever started them can no longer find them. Undo can put them back.';
  const rows: { key: string; icon: string; label: string; value: string; strong: boolean; section: Section }[] = [
    { key: 'malware', icon: 'bug', label: 'Malware', section: 'malware', strong: c.threats > 0,
      value: c.threats > 0 ? formatCountNoun(c.threats, 'match', 'matches') : 'No known malware' },
    { key: 'privacy', icon: 'eye', label: 'Privacy traces', section: 'privacy', strong: false,
      value: c.traceItems > 0 ? `${formatCountNoun(c.traceItems, 'item')} · ${formatBytes(c.traceBytes)}` : 'Clear' },
    { key: 'permissions', icon: 'lock', label: 'App permissions', section: 'permissions', strong: false,
      value: c.permissionsUnreadable ? (fdaGranted || privacyNote ? 'Not kept on this system' : 'Needs Full Disk Access')
        : c.sensitive > 0 ? formatCountNoun(c.sensitive, 'sensitive grant') : 'None granted' },
    { key: 'system', icon: 'shield', label: 'System protections', section: 'system', strong: c.weakChecks > 0,
      value: checksValue(c) },
    { key: 'startup', icon: 'rocket', label: 'Launch items', section: 'startup', strong: c.oddItems > 0,
      value: c.oddItems > 0 ? `${formatCountNoun(c.oddItems, 'item')} to check` : 'Nothing unusual' },
  ];
  return (
    <ModuleScreen title={TITLE} onStartOver={() => useProtection.getState().reset()}
      action={<CommandButton label={action} onClick={() => runAction(action)} />}>
      <HeroLayout module="protection" glyph={c.threats === 0 ? 'check' : 'hand'}>
        <TitleBlock eyebrow="Scan complete"
          title={c.threats === 0 ? 'No known malware' : `${formatCountNoun(c.threats, 'known threat')} found`}
          blurb={blurb} />
        <ul className="protection-results">
          {rows.map((r) => (
            <li key={r.key}>
              <button type="button" className="protection-results__row"
                onClick={() => {
                  useProtection.getState().setSection(r.section);
                  useProtection.getState().review();
                }}>
                <span className="icon-bead" data-module="protection"><Icon name={r.icon} size={16} /></span>
                <span className="protection-results__label">{r.label}</span>
                <span className={`protection-results__value${r.strong ? ' is-strong' : ''}`}>{r.value}</span>
              </button>
            </li>
          ))}
        </ul>
        <LinkButton label="Review Details" onClick={() => useProtection.getState().review()} />
      </HeroLayout>
    </ModuleScreen>
  );
}

const ownerIcon = (owner: string) => (owner === 'Desktop' ? 'computer' : owner === 'Terminal' ? 'terminal' : 'globe');

function Sidebar() {
  const c = useCounts();
  const section = useProtection((s) => s.section);
  const owner = useProtection((s) => s.owner);
  const traces = useProtection((s) => s.traces);
  const selected = useProtection((s) => s.selected);
  const startup = useProtection((s) => s.startup);
  const extensions = useProtection((s) => s.extensions);
  const store = useProtection.getState();
  const groups = owners(traces);
  return (
    <nav aria-label="Protection sections">
      <SidebarRow icon="bug" label="Malware" value={c.threats > 0 ? formatCount(c.threats) : undefined}
        active={section === 'malware'} onActivate={() => store.setSection('malware')} />
      <div className="protection-sidebar__heading">Privacy</div>
      {groups.length === 0 ? (
        <SidebarRow icon="eye" label="Privacy traces" hint="Nothing to clear" active={section === 'privacy'}
          onActivate={() => store.setSection('privacy')} />
      ) : groups.map((g) => {
        const free = g.traces.filter((t) => !t.running);
        const pickedCount = free.filter((t) => selected.has(traceKey(t.id))).length;
        return (
          <SidebarRow key={g.owner} icon={ownerIcon(g.owner)} label={g.owner}
            hint={g.traces[0].running ? 'Open — quit to clear' : formatCountNoun(g.traces.length, 'item')}
            value={formatBytes(g.bytes)} active={section === 'privacy' && (owner ?? groups[0].owner) === g.owner}
            onActivate={() => store.setSection('privacy', g.owner)}
            check={<TriStateCheck label={`Select ${g.owner}`} state={triState(pickedCount, free.length)}
              disabled={free.length === 0}
              onChange={(on) => store.toggle(free.map((t) => traceKey(t.id)), on)} />} />
        );
      })}
      <div className="protection-sidebar__heading">Security</div>
      <SidebarRow icon="lock" label="App permissions" value={c.sensitive > 0 ? formatCount(c.sensitive) : undefined}
        active={section === 'permissions'} onActivate={() => store.setSection('permissions')} />
      <SidebarRow icon="shield" label="System protections" value={c.weakChecks > 0 ? formatCount(c.weakChecks) : undefined}
        active={section === 'system'} onActivate={() => store.setSection('system')} />
      <SidebarRow icon="rocket" label="Launch items" value={formatCount(startup?.items.length ?? 0)}
        active={section === 'startup'} onActivate={() => store.setSection('startup')} />
      <SidebarRow icon="puzzle" label="Browser extensions" value={formatCount(extensions.length)}
        active={section === 'extensions'} onActivate={() => store.setSection('extensions')} />
    </nav>
  );
}

function MalwareSection() {
  const report = useProtection((s) => s.threats);
  const selected = useProtection((s) => s.selected);
  const tilde = useTildePath();
  const n = report?.threats.length ?? 0;
  const body = report
    ? `${formatCount(report.scanned)} files checked against ${formatCount(report.rules)} signatures${report.version ? ` (version ${report.version})` : ''}.`
    : 'The malware scan did not finish.';
  return (
    <>
      <SectionHeader icon="bug" title={n > 0 ? formatCountNoun(n, 'known threat') : 'No known malware'} body={body}
        disposition={n > 0 ? 'hold' : undefined} />
      {n === 0 ? (
        <EmptyState title="No known malware"
          body="Nothing matched Quindle’s malware signatures, including the programs that start by themselves. Signatures find known malware only." />
      ) : (
        <ul className="protection-list">
          {report!.threats.map((t) => (
            <li key={t.path} className="protection-row">
              <TriStateCheck label={`Select ${t.name}`} state={selected.has(threatKey(t.path)) ? 'checked' : 'unchecked'}
                onChange={(on) => useProtection.getState().toggle([threatKey(t.path)], on)} />
              <span className="protection-row__icon"><Icon name="bug" size={18} /></span>
              <span className="protection-row__text">
                <span className="protection-row__title">{t.name} <Badge tone="risk">{t.rule}</Badge></span>
                <RowMeta text={tilde(t.path)} />
              </span>
              <span className="protection-row__value">{formatBytes(t.size)}</span>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

// A row's second line is cut to one line; its whole text stays one hover away.
function RowMeta({ text }: { text: string }) {
  return <span className="protection-row__meta" title={text}>{text}</span>;
}

function TraceRow({ trace, picked: on }: { trace: PrivacyTrace; picked: boolean }) {
  return (
    <li className={`protection-row${trace.running ? ' is-dimmed' : ''}`}>
      <TriStateCheck label={`Select ${trace.label}`} state={on && !trace.running ? 'checked' : 'unchecked'} disabled={trace.running}
        onChange={(v) => useProtection.getState().toggle([traceKey(trace.id)], v)} />
      {trace.appPath ? <AppIcon path={trace.appPath} size={32} />
        : <span className="protection-row__icon"><Icon name={ownerIcon(trace.owner)} size={18} /></span>}
      <span className="protection-row__text">
        <span className="protection-row__title">
          {trace.label}{trace.kind === 'cookies' && <> <Badge tone="warn">Signs you out</Badge></>}
        </span>
        <RowMeta text={trace.note} />
      </span>
      <span className="protection-row__value">{formatBytes(trace.bytes)}</span>
    </li>
  );
}

function PrivacySection() {
  const traces = useProtection((s) => s.traces);
  const owner = useProtection((s) => s.owner);
  const selected = useProtection((s) => s.selected);
  const groups = owners(traces);
  if (groups.length === 0)
    return <EmptyState icon="eye" title="No privacy traces" body="Your browsers and your desktop have nothing stored worth clearing." />;
  const group = groups.find((g) => g.owner === owner) ?? groups[0];
  const open = group.traces[0].running;
  return (
    <>
      <SectionHeader icon={ownerIcon(group.owner)} title={group.owner} disposition="remove"
        body={open
          ? `${group.owner} is open. Quit it to clear what it keeps — it rewrites these files when it closes.`
          : 'Choose what to clear. Cleared traces are removed for good and cannot be undone. Saved passwords and bookmarks are never touched.'}
        trailing={open ? (
          <button type="button" className="protection-button" onClick={() => void useProtection.getState().refreshTraces()}>
            <RefreshCw size={14} aria-hidden="true" /> Check again
          </button>
        ) : undefined} />
      <ul className="protection-list">
        {group.traces.map((t) => <TraceRow key={t.id} trace={t} picked={selected.has(traceKey(t.id))} />)}
      </ul>
    </>
  );
}

function PermissionsSection() {
  const privacy = useProtection((s) => s.privacy);
  const fdaGranted = useScan((s) => s.fdaGranted);
  const [open, setOpen] = useState<string | null>(null);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  if (privacy && !privacy.readable && privacy.note)
    return <EmptyState icon="lock" title="No app permissions to show" body={privacy.note} />;
  if (!privacy || !privacy.readable)
    // With access granted, an unreadable list is one this system does not keep: no access would open it.
    return fdaGranted ? (
      <EmptyState icon="lock" title="This system keeps no list of app permissions"
        body="Which apps may use the camera, microphone, screen or your files is not recorded in one place here, so there is nothing to read or reset." />
    ) : (
      <EmptyState icon="lock" title="Quindle needs Full Disk Access to read this"
        body="The system keeps the list of app permissions where only apps with Full Disk Access can read it."
        action={<button type="button" className="protection-button" onClick={() => void client.fdaOpenSettings().catch(() => {})}>
          Open Settings</button>} />
    );
  const reset = async (service: string, clientId: string) => {
    try {
      await client.permissionReset(service, clientId);
      setHidden(new Set([...hidden, `${service}\n${clientId}`]));
      showNotice('Reset. The app will ask again next time.', 'success');
    } catch (e) {
      showNotice(errorText(e, 'It could not be reset.'));
    }
  };
  const shown = privacy.permissions.map((p) => ({ ...p, grants: p.grants.filter((g) => !hidden.has(`${p.service}\n${g.client}`)) }))
    .filter((p) => p.grants.length > 0);
  return (
    <>
      <SectionHeader icon="lock" title="Application permissions"
        body="Which apps can reach your camera, microphone, screen, files and more. Reset one and it has to ask again." />
      <ul className="protection-list">
        {shown.map((p) => (
          <li key={p.service} className="protection-permission">
            <button type="button" className="protection-row protection-row--button" aria-expanded={open === p.service}
              onClick={() => setOpen(open === p.service ? null : p.service)}>
              {open === p.service ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
              <span className="protection-row__text">
                <span className="protection-row__title">{p.title}{p.sensitive && <> <Badge tone="warn">Sensitive</Badge></>}</span>
                <RowMeta text={p.what} />
              </span>
              <span className="protection-row__value">{formatCountNoun(p.grants.length, 'app')}</span>
            </button>
            {open === p.service && (
              <ul className="protection-grants">
                {p.grants.map((g) => (
                  <li key={`${g.client}\n${g.target ?? ''}`} className="protection-grant">
                    <AppIcon path={g.path} size={28} />
                    <span className="protection-grant__name" title={grantName(g)}>{grantName(g)}</span>
                    {canReset(p.service, g)
                      ? <button type="button" className="protection-button" onClick={() => void reset(p.service, g.client)}>Reset</button>
                      : settingsPaneOpens(PRIVACY_SETTINGS) && (
                        <button type="button" className="protection-button" onClick={() => void openSettingsPane(PRIVACY_SETTINGS)}>Open Settings</button>)}
                  </li>
                ))}
              </ul>
            )}
          </li>
        ))}
      </ul>
    </>
  );
}

async function copyFix(command: string) {
  try {
    await navigator.clipboard.writeText(command);
    showNotice(`Copied: ${command}. Run it in a terminal.`);
  } catch {
    showNotice('The command could not be copied.');
  }
}

function SystemSection() {
  const checks = useProtection((s) => s.checks);
  return (
    <>
      <SectionHeader icon="shield" title="System protections" body="The defences built into the system. Each should be on; a row Quindle could not read stays unknown." />
      <ul className="protection-list">
        {checks.map((c: CheckupRow) => (
          <li key={c.id} className="protection-row">
            <span className="protection-row__text">
              <span className="protection-row__title">{c.title}</span>
              <RowMeta text={c.summary} />
            </span>
            <LevelBadge level={c.level} />
            {needsAttention(c) && (fixCommand(c)
              ? <button type="button" className="protection-button" title={fixCommand(c)!}
                onClick={() => void copyFix(fixCommand(c)!)}>Copy command</button>
              : c.settingsUrl && settingsPaneOpens(c.settingsUrl) && (
                <button type="button" className="protection-button" onClick={() => void openSettingsPane(c.settingsUrl!)}>Fix</button>
              ))}
          </li>
        ))}
      </ul>
    </>
  );
}

function StartupSection() {
  const startup = useProtection((s) => s.startup);
  return (
    <>
      <SectionHeader icon="rocket" title="Launch items"
        body="Programs that start by themselves. Anything no package stands behind, or in an odd place, is flagged." />
      <ul className="protection-list">
        {attentionFirst(startup?.items ?? []).map((i) => (
          <LaunchItemRow key={i.id} item={i} onRemoved={(id) => useProtection.getState().dropStartup(id)} />))}
      </ul>
    </>
  );
}

function ExtensionsSection() {
  const extensions = useProtection((s) => s.extensions);
  return (
    <>
      <SectionHeader icon="puzzle" title="Browser extensions"
        body="Add-ons in every browser. Those that can read every site you visit are flagged." />
      {extensions.length === 0 ? <EmptyState icon="puzzle" title="No browser extensions" /> : (
        <ul className="protection-list">
          {attentionFirst(extensions).map((e: BrowserExtension) => (
            <li key={`${e.browser}\n${e.id}`} className="protection-row">
              <span className="protection-row__icon"><Icon name="puzzle" size={18} /></span>
              <span className="protection-row__text">
                <span className="protection-row__title">
                  {e.name} <Badge>{e.browser}</Badge>
                  {e.allSites && <> <Badge tone="warn">All sites</Badge></>}
                  {!e.fromStore && <> <Badge tone="warn">Not from a store</Badge></>}
                </span>
                <RowMeta text={e.summary} />
              </span>
              {e.path && (
                <button type="button" className="protection-icon-button" aria-label={showInFileManager(e.name)}
                  onClick={() => void revealPath(e.path)}><Icon name="folder" size={15} /></button>
              )}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

const SECTIONS: Readonly<Record<Section, () => ReactNode>> = {
  malware: MalwareSection, privacy: PrivacySection, permissions: PermissionsSection, system: SystemSection,
  startup: StartupSection, extensions: ExtensionsSection,
};

function Review() {
  const section = useProtection((s) => s.section);
  const threats = useProtection((s) => s.threats);
  const traces = useProtection((s) => s.traces);
  const selected = useProtection((s) => s.selected);
  const error = useProtection((s) => s.error);
  const chosen = picked(selected, threats, traces);
  const count = chosen.threats.length + chosen.traces.length;
  const bytes = chosen.threats.reduce((n, t) => n + t.size, 0) + chosen.traces.reduce((n, t) => n + t.bytes, 0);
  const label = chosen.threats.length > 0 ? 'Remove' : 'Protect';
  const Body = SECTIONS[section];
  return (
    <ModuleScreen title={TITLE} onStartOver={() => useProtection.getState().back()} startOverLabel="Back"
      trailing={<SelectionSummary count={count} selectedBytes={bytes} />}
      action={
        <div className="protection-action">
          {error && <span className="protection-error" role="alert">{error}</span>}
          <CommandButton label={label} disabled={count === 0} onClick={() => void useProtection.getState().protect()} />
        </div>
      }>
      <ReviewLayout sidebar={<Sidebar />} list={<div className="protection-section"><Body /></div>} />
    </ModuleScreen>
  );
}

function Working() {
  return (
    <BusyScreen module="protection" title={TITLE} label="Protecting" eyebrow="Protecting this computer"
      heading="Removing what you chose"
      blurb="Matched malware was moved to Recovery, where whatever started it can no longer find it. Privacy traces were cleared for good." />
  );
}

function Done() {
  const outcome = useProtection((s) => s.outcome);
  const scannedAt = useProtection((s) => s.scannedAt);
  const standing = useThreats(standingThreats);
  const reset = () => useProtection.getState().reset();
  const [txs, setTxs] = useState(outcome?.txs ?? []);
  if (!outcome) return null;
  const failed = outcome.failures.length;
  return (
    <DoneScreen module="protection" title={TITLE} onDone={reset} glyph={standing > 0 ? 'hand' : 'check'}>
        <TitleBlock eyebrow={standing > 0 ? 'Done, with some left' : 'All done'} title={doneTitle(standing)}
          blurb={doneBlurb(outcome, scannedAt ? formatAge(scannedAt / 1000) : null)} />
        {failed > 0 && (
          <div className="protection-failures" role="status">
            <strong>{`${formatCountNoun(failed, 'item')} could not be removed`}</strong>
            <span>{outcome.failures[0]}</span>
          </div>
        )}
        {txs.length > 0 && <CleanupSummary txs={txs} onChange={(changed) => {
          for (const tx of changed) threatsPutBack(tx);
          setTxs(changed);
        }} />}
    </DoneScreen>
  );
}

export function ProtectionScreen() {
  const phase = useProtection((s) => s.phase);
  switch (phase) {
    case 'intro': return <Intro />;
    case 'scanning': return <Scanning />;
    case 'results': return <Results />;
    case 'review': return <Review />;
    case 'working': return <Working />;
    case 'done': return <Done />;
  }
}
