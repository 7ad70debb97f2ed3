// The Cleanup module: the quick junk scan on six shelves, the review with reasons and planned dispositions,
// the clean with per-group progress, and the verified result.
import { Fragment } from 'react';
import { Lock, Search } from 'lucide-react';
import { formatBytes, formatCountNoun } from '../../format';
import { revealPath } from '../../ipc';
import { useTildePath } from '../../window/home';
import { Icon } from '../../ui/icons';
import { useSettings } from '../../settings';
import { triState } from '../../ui/review/rules';
import {
  Badge, ByteFigure, EmptyState, LinkButton, ReviewLayout, SectionHeader, SelectionSummary, SidebarRow, StepList,
  TriStateCheck,
} from '../../ui/review/kit';
import { CommandButton, HeroLayout, IntroScreen, ModuleScreen, TitleBlock } from '../../ui/ModuleScreen';
import { showInFileManager } from '../../ui/file_manager';
import { CleanupSummary } from '../staging/CleanupSummary';
import {
  SHELVES, cleanSteps, groupBytes, groupDisposition, headerNote, leftLabel, scanSteps, selectable, selectableBytes, selectedBytes, selectedCount, shelfSummary, shownShelves,
  whyParts, type DisplayGroup, type DisplayItem,
} from './groups';
import { useCleanup } from './use_cleanup';
import './cleanup.css';

const TITLE = 'Cleanup';

/** A reason sentence with its backquoted parts as code; always text, never markup. */
export function Why({ text }: { text: string }) {
  return (
    <>
      {whyParts(text).map((part, i) => (part.code ? <code key={i}>{part.text}</code> : <Fragment key={i}>{part.text}</Fragment>))}
    </>
  );
}

function Scanning() {
  const progress = useCleanup((s) => s.progress);
  const fraction = progress && progress.total > 0 ? progress.done / progress.total : true;
  return (
    <ModuleScreen title={TITLE}
      action={<CommandButton label="Stop" ariaLabel="Stop scanning" progress={fraction}
        onClick={() => void useCleanup.getState().stop()} />}>
      <HeroLayout module="cleanup" busy>
        <TitleBlock eyebrow="Looking for junk" title={<ByteFigure value={progress?.bytes ?? 0} animate={false} />}
          blurb="Found so far. Only places junk collects are read — your documents are never opened." />
        <StepList steps={scanSteps(progress)} />
      </HeroLayout>
    </ModuleScreen>
  );
}

function Results() {
  const report = useCleanup((s) => s.report);
  const groups = useCleanup((s) => s.groups);
  const selected = useCleanup((s) => s.selected);
  const { reset, clean, review, scan } = useCleanup.getState();
  if (!report) return null;
  if (groups.length === 0) {
    return (
      <ModuleScreen title={TITLE} onStartOver={reset}
        action={<CommandButton label="Scan" onClick={() => void scan()} />}>
        <HeroLayout module="cleanup" glyph="check">
          <TitleBlock eyebrow="Scan complete" title="No junk to clean"
            blurb="Caches, logs and the Trash are all clear. Check back in a week or two." />
        </HeroLayout>
      </ModuleScreen>
    );
  }
  const picked = selectedBytes(groups, selected);
  return (
    <ModuleScreen title={TITLE} onStartOver={reset}
      action={<CommandButton label="Clean" disabled={selected.size === 0} onClick={() => void clean()} />}>
      <HeroLayout module="cleanup">
        <TitleBlock eyebrow="Scan complete" title={<ByteFigure value={report.bytes} />}
          blurb={<span>of junk found. <strong>{formatBytes(picked)}</strong> is selected to clean — the rest waits for your review.</span>} />
        <ul className="shelf-list">
          {shownShelves(groups).map((shelf) => {
            const summary = shelfSummary(groups, shelf.id);
            const first = groups.find((g) => g.shelf === shelf.id);
            return (
              <li key={shelf.id}>
                <button type="button" className={`shelf-row${summary.toReview ? ' shelf-row--attention' : ''}`}
                  onClick={() => void review(first?.key)}>
                  <span className="icon-bead" data-module="cleanup"><Icon name={shelf.icon} size={16} /></span>
                  <span className="shelf-row__label">{shelf.label}</span>
                  {summary.toReview && <span className="shelf-row__review">{summary.toReview}</span>}
                  <span className="shelf-row__value">{summary.value}</span>
                </button>
              </li>
            );
          })}
        </ul>
        <LinkButton label="Review Details" onClick={() => void review()} />
      </HeroLayout>
    </ModuleScreen>
  );
}

function ItemRow({ item }: { item: DisplayItem }) {
  const checked = useCleanup((s) => s.selected.has(item.path));
  const tilde = useTildePath();
  const toggle = useCleanup.getState().toggle;
  const can = selectable(item);
  return (
    <div className={`junk-item${can ? '' : ' junk-item--locked'}`} onClick={can ? () => toggle([item.path], !checked) : undefined}>
      {can
        ? <TriStateCheck state={checked ? 'checked' : 'unchecked'} label={`Select ${item.name}`} onChange={(on) => toggle([item.path], on)} />
        : <span className="junk-item__lock" title="Left alone"><Lock size={14} aria-label="Left alone" role="img" /></span>}
      <div className="junk-item__text">
        <div className="junk-item__head">
          <span className="junk-item__name" title={item.name}>{item.name}</span>
          {item.safety === 'review' && <Badge tone="warn">Your call</Badge>}
          {item.safety === 'protected' && <Badge>Left alone</Badge>}
        </div>
        {item.why && <div className="junk-item__why"><Why text={item.why} /></div>}
        <div className="junk-item__path" title={tilde(item.path)}>{tilde(item.path)}</div>
      </div>
      <button type="button" className="junk-item__reveal" aria-label={showInFileManager(item.name)} title={showInFileManager(item.name)}
        onClick={(event) => {
          event.stopPropagation();
          void revealPath(item.path);
        }}>
        <Search size={14} aria-hidden="true" />
      </button>
      <span className="junk-item__bytes">{formatBytes(item.bytes)}</span>
    </div>
  );
}

function GroupCheck({ group }: { group: DisplayGroup }) {
  const selected = useCleanup((s) => s.selected);
  const paths = group.items.filter(selectable).map((i) => i.path);
  if (paths.length === 0)
    return <span className="junk-lock" title="Left alone"><Lock size={14} aria-label={`${group.label} is left alone`} role="img" /></span>;
  const picked = paths.filter((p) => selected.has(p)).length;
  return <TriStateCheck state={triState(picked, paths.length)} label={`Select ${group.label}`}
    onChange={(on) => useCleanup.getState().toggle(paths, on)} />;
}

function Review() {
  const groups = useCleanup((s) => s.groups);
  const selected = useCleanup((s) => s.selected);
  const focus = useCleanup((s) => s.section);
  const plan = useCleanup((s) => s.plan);
  const error = useCleanup((s) => s.error);
  const recoveryDays = useSettings((s) => s.recoveryDays);
  const { back, clean, setSection, toggle } = useCleanup.getState();
  const group = groups.find((g) => g.key === focus) ?? null;
  const count = selectedCount(groups, selected);
  const disposition = group ? groupDisposition(group, plan) : null;
  const sidebar = SHELVES.filter((shelf) => groups.some((g) => g.shelf === shelf.id)).map((shelf) => {
    const members = groups.filter((g) => g.shelf === shelf.id);
    const paths = members.flatMap((g) => g.items.filter(selectable).map((i) => i.path));
    const picked = paths.filter((p) => selected.has(p)).length;
    return (
      <div key={shelf.id} className="shelf-block">
        <div className="shelf-block__head">
          <TriStateCheck state={triState(picked, paths.length)} label={`Select all ${shelf.label}`} disabled={paths.length === 0}
            onChange={(on) => toggle(paths, on)} />
          <span>{shelf.label}</span>
        </div>
        {members.map((g) => (
          <SidebarRow key={g.key} icon={g.icon} label={g.label} hint={formatCountNoun(g.items.length, 'item')}
            value={formatBytes(groupBytes(g))} active={g.key === focus} check={<GroupCheck group={g} />}
            onActivate={() => setSection(g.key)} />
        ))}
      </div>
    );
  });
  const header = group && (
    <SectionHeader icon={group.icon} title={group.label}
      body={headerNote(group, disposition, recoveryDays)}
      trailing={<span className="junk-header__bytes">
        {disposition === 'mixed' && <Badge>Some can be undone</Badge>}
        <span>{formatBytes(groupBytes(group))}</span>
      </span>}
      disposition={disposition && disposition !== 'mixed' ? disposition : undefined} />
  );
  const list = group
    ? <div className="junk-list">{[...group.items].sort((a, b) => b.bytes - a.bytes).map((i) => <ItemRow key={i.path} item={i} />)}</div>
    : <EmptyState title="Nothing left to review" />;
  return (
    <ModuleScreen title={TITLE} onStartOver={back} startOverLabel="Back"
      action={
        <div className="review-action">
          <SelectionSummary count={count} selectedBytes={selectedBytes(groups, selected)} totalBytes={selectableBytes(groups)} />
          <CommandButton label="Clean" disabled={count === 0} onClick={() => void clean()} />
          <div className="review-action__note">
            <span>Caches go for good; anything else is held in Recovery.</span>
            {error && <span className="review-action__error" role="alert">{error}</span>}
          </div>
        </div>
      }>
      <ReviewLayout sidebar={sidebar} header={header} list={list} />
    </ModuleScreen>
  );
}

function Cleaning() {
  const groups = useCleanup((s) => s.groups);
  const selected = useCleanup((s) => s.selected);
  const done = useCleanup((s) => s.done);
  const total = useCleanup((s) => s.total);
  const verifying = useCleanup((s) => s.verifying);
  const cleanedByGroup = useCleanup((s) => s.cleanedByGroup);
  const cleaned = Object.values(cleanedByGroup).reduce((s, b) => s + b, 0);
  return (
    <ModuleScreen title={TITLE}
      action={<CommandButton label="Stop" ariaLabel="Stop cleaning" progress={total > 0 ? done / total : true}
        onClick={() => void useCleanup.getState().stopClean()} />}>
      <HeroLayout module="cleanup" busy>
        <TitleBlock eyebrow={verifying ? 'Verifying on the disk' : 'Cleaning junk'} title={<ByteFigure value={cleaned} animate={false} />}
          blurb={verifying ? 'Checking that every item is really gone before anything is counted.'
            : 'Cleaned so far, measured item by item. Caches go for good; anything else is held in Recovery.'} />
        <StepList steps={cleanSteps(groups, selected, cleanedByGroup)} />
      </HeroLayout>
    </ModuleScreen>
  );
}

function Done() {
  const outcome = useCleanup((s) => s.outcome);
  const report = useCleanup((s) => s.report);
  const groups = useCleanup((s) => s.groups);
  const { reset, review, replaceTx } = useCleanup.getState();
  if (!outcome) return null;
  const left = leftLabel(report, groups);
  const { tx } = outcome;
  const eyebrow = outcome.cancelled ? 'Stopped' : tx.status === 'partial' ? 'Cleanup finished, with some left' : 'Cleanup complete';
  return (
    <ModuleScreen title={TITLE} onStartOver={reset} action={<CommandButton label="Done" onClick={reset} />}>
      <HeroLayout module="cleanup" glyph="check">
        <TitleBlock focus eyebrow={eyebrow} title={<ByteFigure value={tx.bytesRemoved + tx.bytesHeld} />}
          blurb={`cleaned — ${formatBytes(tx.bytesRemoved)} removed for good, ${formatBytes(tx.bytesHeld)} moved to Recovery. Verified on the disk; the summary below has every count.`} />
        <CleanupSummary txs={[tx]} onChange={(txs) => txs[0] && replaceTx(txs[0])} />
        {left && <LinkButton label={left} onClick={() => void review()} />}
      </HeroLayout>
    </ModuleScreen>
  );
}

export function CleanupScreen() {
  const phase = useCleanup((s) => s.phase);
  const error = useCleanup((s) => s.error);
  switch (phase) {
    case 'scanning': return <Scanning />;
    case 'results': return <Results />;
    case 'review': return <Review />;
    case 'cleaning': return <Cleaning />;
    case 'done': return <Done />;
    default:
      return <IntroScreen module="cleanup" onScan={() => void useCleanup.getState().scan()}
        extra={error ? <p className="intro-error" role="alert">{error}</p> : undefined} />;
  }
}
