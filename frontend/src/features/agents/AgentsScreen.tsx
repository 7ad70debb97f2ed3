// The Coding Agents tool page: what AI coding tools keep in the home folder (space) and what their sessions
// used (usage). It only measures, reveals folders and explains; nothing is removed from here.
import { useEffect, useMemo, useState } from 'react';
import { ChevronRight, FolderOpen, RefreshCw } from 'lucide-react';
import { client, revealPath, type Agent, type AgentPlace } from '../../ipc';
import { formatBytes, formatCompact, formatCount, formatCountNoun } from '../../format';
import { cssVars } from '../../ui/css_vars';
import { AppIcon, useMinuteClock } from '../../ui/review/kit';
import { Illustration } from '../../ui/illustrations';
import { Segmented } from '../../ui/controls';
import { ToolPage } from '../../ui/ToolPage';
import { showInFileManager } from '../../ui/file_manager';
import { openTools } from '../../window/view';
import { useTildePath } from '../../window/home';
import { useAgents } from './index';
import {
  NONE_FOUND, SPACE_NOTE, artOf, bulkySentence, cardMeta, dayBars, modelRows, ownFilesNote, projectRows,
  readAgainTitle, shareOf, statusLine, tokenSplit, usageAgents, wholePercent, type UsageRow,
} from './rows';
import './agents.css';

type Pane = 'space' | 'usage';
const PANES: readonly (readonly [Pane, string])[] = [['space', 'Space'], ['usage', 'Usage']];

function AgentArt({ id, index }: { id: string; index: number }) {
  return (
    <span className="agent-art" aria-hidden="true" style={cssVars({ '--drift-delay': `${index * 300}ms` })}>
      <Illustration name={artOf(id)} size={34} />
    </span>
  );
}

function Meter({ share, label }: { share: number; label: string }) {
  const percent = Math.round(share * 100);
  return (
    <span className="agent-meter" role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
      <span className="agent-meter__fill" style={cssVars({ '--share': `${share * 100}%` })} />
    </span>
  );
}

// The home folder for "~" in project names, asked once per window.
let homeOnce: Promise<string | null> | null = null;
function useHome(): string | null {
  const [home, setHome] = useState<string | null>(null);
  useEffect(() => {
    homeOnce ??= client.homeDir().then((h) => h, () => null);
    let live = true;
    void homeOnce.then((h) => live && setHome(h));
    return () => {
      live = false;
    };
  }, []);
  return home;
}

function PlaceRow({ place, total }: { place: AgentPlace; total: number }) {
  const tilde = useTildePath();
  return (
    <li className="agent-place">
      <div className="agent-place__text">
        <span className="agent-place__label">{place.label}</span>
        {place.spare && <span className="agent-pill" data-kind="cache">cache</span>}
        {place.bulky && <span className="agent-pill" data-kind="bulky">large, rebuildable</span>}
        <span className="agent-place__path" title={tilde(place.path)}>{tilde(place.path)}</span>
      </div>
      <span className="agent-place__share">{wholePercent(place.bytes, total)}</span>
      <span className="agent-place__bytes">{formatBytes(place.bytes)}</span>
      <button type="button" className="agent-place__reveal" aria-label={showInFileManager(place.label)}
        title={showInFileManager(place.label)} onClick={() => void revealPath(place.path)}>
        <FolderOpen size={15} aria-hidden="true" />
      </button>
    </li>
  );
}

function AgentCard({ agent, index, total, open, onToggle, now }:
  { agent: Agent; index: number; total: number; open: boolean; onToggle(): void; now: number }) {
  const bulky = bulkySentence(agent.places);
  return (
    <article className={`agent-card glass${open ? ' is-open' : ''}`}>
      <button type="button" className="agent-card__head" aria-expanded={open} onClick={onToggle}>
        <ChevronRight className="agent-card__chevron" size={16} aria-hidden="true" />
        {agent.appPath ? <AppIcon path={agent.appPath} size={30} /> : <AgentArt id={agent.id} index={index} />}
        <span className="agent-card__title">
          <span className="agent-card__name">{agent.name}</span>
          <span className="agent-card__meta">{cardMeta(agent, now)}</span>
        </span>
        <Meter share={shareOf(agent.bytes, total)} label={`${agent.name}, ${formatBytes(agent.bytes)}`} />
        <span className="agent-card__bytes">{formatBytes(agent.bytes)}</span>
      </button>
      {open && (
        <div className="agent-card__body">
          <ul className="agent-places">
            {agent.places.map((p) => <PlaceRow key={p.path} place={p} total={agent.bytes} />)}
          </ul>
          {bulky && <p className="agent-card__bulky">{bulky}</p>}
        </div>
      )}
    </article>
  );
}

function SpacePane({ agents, total, now }: { agents: Agent[]; total: number; now: number }) {
  const [opened, setOpened] = useState<ReadonlySet<string> | null>(null);
  const isOpen = (id: string, index: number) => (opened ? opened.has(id) : index === 0);
  const toggle = (id: string, index: number) => {
    const next = new Set(opened ?? (agents.length > 0 ? [agents[0].id] : []));
    if (isOpen(id, index)) next.delete(id);
    else next.add(id);
    setOpened(next);
  };
  if (agents.length === 0) return <p className="agents-note">{NONE_FOUND}</p>;
  return (
    <>
      <div className="agent-cards">
        {agents.map((a, i) => (
          <AgentCard key={a.id} agent={a} index={i} total={total} open={isOpen(a.id, i)} onToggle={() => toggle(a.id, i)} now={now} />
        ))}
      </div>
      <p className="agents-note">{SPACE_NOTE}</p>
    </>
  );
}

function Figure({ label, value, note }: { label: string; value: string; note?: string }) {
  return (
    <div className="agent-figure">
      <div className="agent-figure__label">{label}</div>
      <div className="agent-figure__value">{value}</div>
      {note && <div className="agent-figure__note">{note}</div>}
    </div>
  );
}

function RowList({ title, rows }: { title: string; rows: UsageRow[] }) {
  return (
    <section className="agent-rows" aria-label={title}>
      <h3 className="agent-section-title">{title}</h3>
      <ul>
        {rows.map((r) => (
          <li key={r.key} className="agent-row">
            <span className="agent-row__name" title={r.full}>{r.name}</span>
            <Meter share={r.share} label={r.meterLabel} />
            <span className="agent-row__replies">{formatCountNoun(r.replies, 'reply', 'replies')}</span>
            <span className="agent-row__output">{formatCompact(r.output)}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

function UsagePane({ agents, home }: { agents: Agent[]; home: string | null }) {
  const [chosen, setChosen] = useState<string | null>(null);
  const agent = agents.find((a) => a.id === chosen) ?? agents[0];
  if (!agent?.usage) return null;
  const usage = agent.usage;
  const split = tokenSplit(usage.tokens);
  const bars = usage.byDay.length > 1 ? dayBars(usage.byDay) : [];
  return (
    <div className="agent-usage">
      {agents.length > 1 && (
        <Segmented<string> label="Agent" value={agent.id} options={agents.map((a) => [a.id, a.name] as const)}
          onChange={setChosen} />
      )}
      <div className="agent-figures">
        <Figure label="Sessions" value={formatCount(usage.sessions)} />
        <Figure label="Replies" value={formatCount(usage.replies)} />
        <Figure label="Tokens out" value={formatCompact(usage.tokens.output)} />
        <Figure label="Read from cache" value={formatCompact(usage.tokens.cacheRead)} note="Charged at a fraction of fresh input" />
      </div>
      {split.length > 0 && (
        <section className="agent-split glass" aria-label="Where the tokens went">
          <h3 className="agent-section-title">Where the tokens went</h3>
          <div className="agent-split__bar">
            {split.map((s) => <span key={s.kind} data-kind={s.kind} style={cssVars({ '--share': `${s.share * 100}%` })} title={s.label} />)}
          </div>
          <ul className="agent-split__legend">
            {split.map((s) => (
              <li key={s.kind}><span className="agent-split__dot" data-kind={s.kind} />{s.label}<b>{formatCompact(s.value)}</b></li>
            ))}
          </ul>
        </section>
      )}
      {bars.length > 0 && (
        <section className="agent-days glass" aria-label="Output tokens, by day">
          <h3 className="agent-section-title">Output tokens, by day</h3>
          <div className="agent-days__bars">
            {bars.map((b) => (
              <span key={b.day} className="agent-days__bar" role="img" title={b.title} aria-label={b.title}
                style={cssVars({ '--height': `${b.height}%` })} />
            ))}
          </div>
          <div className="agent-days__ends">
            <span>{bars[0].day}</span>
            <span>{bars[bars.length - 1].day}</span>
          </div>
        </section>
      )}
      <div className="agent-lists">
        <RowList title="By model" rows={modelRows(agent)} />
        <RowList title="By project" rows={projectRows(agent, home)} />
      </div>
      <p className="agents-note">{ownFilesNote(agent.name)}</p>
    </div>
  );
}

function Placeholders() {
  return (
    <div className="agent-cards" aria-hidden="true">
      {[0, 1, 2, 3].map((i) => <div key={i} className="agent-card agent-card--placeholder glass" />)}
    </div>
  );
}

export function AgentsScreen() {
  const report = useAgents((s) => s.report);
  const reading = useAgents((s) => s.reading);
  const progress = useAgents((s) => s.progress);
  const error = useAgents((s) => s.error);
  const readAt = useAgents((s) => s.readAt);
  const now = useMinuteClock();
  const home = useHome();
  const [pane, setPane] = useState<Pane>('space');
  useEffect(() => {
    void useAgents.getState().read();
  }, []);
  const withUsage = useMemo(() => usageAgents(report), [report]);
  const shown: Pane = withUsage.length > 0 ? pane : 'space';
  return (
    <ToolPage title="Coding Agents" onBack={openTools}>
      <div className="agents-page">
        <header className="agents-head">
          <div>
            <h2 className="agents-head__title">Agents</h2>
            <p className={`agents-head__status${error ? ' is-error' : ''}`} role="status">
              {statusLine({ report, reading, progress, error })}
            </p>
          </div>
          <div className="agents-head__controls">
            {withUsage.length > 0 && (
              <Segmented<Pane> label="Agents pane" value={shown} options={PANES} onChange={setPane} />
            )}
            <button type="button" className="agents-read" disabled={reading} title={readAgainTitle(readAt, now)}
              onClick={() => void useAgents.getState().read(true)}>
              <RefreshCw size={14} aria-hidden="true" className={reading ? 'is-spinning' : undefined} />
              <span>{reading ? 'Reading' : 'Read again'}</span>
            </button>
          </div>
        </header>
        {!report ? (reading ? <Placeholders /> : null)
          : shown === 'space' ? <SpacePane agents={report.agents} total={report.bytes} now={now} />
            : <UsagePane agents={withUsage} home={home} />}
      </div>
    </ToolPage>
  );
}
