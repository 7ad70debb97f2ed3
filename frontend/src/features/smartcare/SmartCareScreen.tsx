// Rired Iroz: the intro, then the board with its headline, the diagnosis, one card per module and, after a Run,
// the summary of what it cleaned.
import { useState } from 'react';
import { CircleCheck, Info, LoaderCircle, TriangleAlert } from 'lucide-react';
import { formatBytes, formatElapsed } from '../../format';
import { MODULES } from '../../ui/modules';
import { Icon } from '../../ui/icons';
import { setTab } from '../../window/view';
import { HeroChart } from '../../ui/charts/HeroChart';
import { CommandButton, IntroScreen, ModuleScreen } from '../../ui/ModuleScreen';
import { LinkButton, TriStateCheck } from '../../ui/review/kit';
import { CleanupSummary } from '../staging/CleanupSummary';
import { useCleanup } from '../cleanup/use_cleanup';
import { useProtection } from '../protection/protection';
import { usePerformance } from '../performance/use_performance';
import { useClutter } from '../clutter';
import { applicationsPort } from './apps';
import { CARDS, type CardId } from './store';
import { cardSummary, cardView, headline } from './rules';
import { useCardFigures, useDiagnosis, useSmartCare } from './use_smartcare';
import './smartcare.css';

const TITLE = 'Rired Iroz';

export function SmartCareScreen() {
  const phase = useSmartCare((s) => s.phase);
  // Stop, Start Over and Done take away the board and the button pressed with it: the intro's Scan then holds the focus,
  // so the keyboard goes on from the main action rather than from the top of the window.
  const [startedOver, setStartedOver] = useState(false);
  if (phase === 'intro')
    return <IntroScreen module="smartcare" focusAction={startedOver}
      onScan={() => { setStartedOver(false); void useSmartCare.getState().scan(); }} />;
  return <SmartCareBoard onReset={() => { setStartedOver(true); useSmartCare.getState().reset(); }}
    onStop={() => { setStartedOver(true); void useSmartCare.getState().stop(); }} />;
}

function ActionButton({ reset, stop }: { reset(): void; stop(): void }) {
  const phase = useSmartCare((s) => s.phase);
  const included = useSmartCare((s) => s.included);
  const { run } = useSmartCare.getState();
  if (phase === 'scanning') return <CommandButton label="Stop" progress ariaLabel="Stop Rired Iroz" onClick={stop} />;
  if (phase === 'running') return <CommandButton label="Running" progress disabled />;
  if (phase === 'done') return <CommandButton label="Done" onClick={reset} />;
  return <CommandButton label="Run" disabled={included.size === 0} onClick={() => void run()} />;
}

export function SmartCareBoard({ onReset, onStop }: { onReset(): void; onStop(): void }) {
  const phase = useSmartCare((s) => s.phase);
  const freed = useSmartCare((s) => s.freed);
  const included = useSmartCare((s) => s.included);
  const txs = useSmartCare((s) => s.txs);
  const startedAt = useSmartCare((s) => s.startedAt);
  const finishedAt = useSmartCare((s) => s.finishedAt);
  const { setTxs } = useSmartCare.getState();
  const busy = phase === 'scanning' || phase === 'running';
  return (
    <ModuleScreen title={TITLE} onStartOver={busy ? undefined : onReset} action={<ActionButton reset={onReset} stop={onStop} />}>
      <div className="smartcare" data-module="smartcare">
        <h2 className="smartcare__headline">{headline(phase, freed, included.size)}</h2>
        {phase === 'results' && <DiagnosisStrip />}
        <div className="smartcare__cards">
          {CARDS.map((card) => <SmartCareCard key={card} card={card} />)}
        </div>
        {phase === 'done' && txs.some((tx) => tx.items.length > 0) && (
          <div className="smartcare__summary">
            <CleanupSummary txs={txs} onChange={setTxs} />
            <LinkButton label="View Details" onClick={() => setTab('activity')} />
          </div>
        )}
        {phase === 'done' && startedAt !== null && finishedAt !== null && (
          <p className="smartcare__took">Scanned in {formatElapsed(finishedAt - startedAt)}.</p>
        )}
      </div>
    </ModuleScreen>
  );
}

// Opens the module's review (Cleanup at its current group, the others at their default section) and its tab;
// a module whose scan failed opens at its own start, where it can try again.
function openReview(card: CardId, scanned: boolean) {
  if (scanned) {
    if (card === 'cleanup') void useCleanup.getState().review();
    else if (card === 'protection') useProtection.getState().review();
    else if (card === 'performance') usePerformance.getState().review();
    else if (card === 'clutter') useClutter.getState().review();
    else applicationsPort.getState().review();
  }
  setTab(card);
}

function SmartCareCard({ card }: { card: CardId }) {
  const phase = useSmartCare((s) => s.phase);
  const scan = useSmartCare((s) => s.scanState[card]);
  const run = useSmartCare((s) => s.runState[card]);
  const included = useSmartCare((s) => s.included.has(card));
  const running = useSmartCare((s) => s.running === card);
  const figures = useSmartCare((s) => s.figures);
  const summary = cardSummary(card, useCardFigures());
  const view = cardView(card, { phase, scan, run, included, running, summary, figures });
  const record = MODULES[card];
  return (
    <article className={`smartcare-card glass smartcare-card--${card}${view.outlined ? ' is-running' : ''}`} data-module={card}
      aria-label={record.label}>
      <div className="smartcare-card__head">
        <span className="icon-bead" data-module={card}><Icon name={record.rail} size={16} /></span>
        <span className="smartcare-card__label">{record.label}</span>
        {view.spinner && <LoaderCircle className="smartcare-card__spinner" size={18} aria-label="Working" />}
        {view.check && <CircleCheck className="smartcare-card__check" size={18} aria-label="Done" />}
      </div>
      <p className="smartcare-card__title">{view.title}</p>
      <p className="smartcare-card__sub">{view.sub}</p>
      <div className="smartcare-card__foot">
        {view.checkbox && (
          <label className="smartcare-card__include">
            <TriStateCheck state={included ? 'checked' : 'unchecked'} label={`Include ${record.label} in Run`}
              onChange={(on) => useSmartCare.getState().include(card, on)} />
            <span>Include in Run</span>
          </label>
        )}
        {view.review && (
          <button type="button" className="button button--small" aria-label={`Review ${record.label}`}
            onClick={() => openReview(card, scan === 'done')}>Review</button>
        )}
      </div>
    </article>
  );
}

function DiagnosisStrip() {
  const d = useDiagnosis();
  const shown = d.conditions.slice(0, 3);
  return (
    <section className="diagnosis" aria-label="Diagnosis">
      <div className="diagnosis__tile diagnosis__tile--mac glass">
        <HeroChart module="smartcare" size={112} />
        <div className="diagnosis__text">
          <span className="diagnosis__label">Your computer</span>
          <span className={`diagnosis__status diagnosis__status--${d.status}`}>{d.status === 'good' ? 'Good' : 'Attention needed'}</span>
          {shown.length === 0 ? <p className="diagnosis__line">Plenty of free space, no threats, no maintenance due.</p> : (
            <ul className="diagnosis__conditions">
              {shown.map((c) => (
                <li key={c.text} className={`diagnosis__condition diagnosis__condition--${c.level}`}>
                  {c.level === 'attention' ? <TriangleAlert size={14} aria-label="Alert" /> : <Info size={14} aria-label="Note" />}
                  <span>{c.text}</span>
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>
      <Figure label="Safe" bytes={d.safe.bytes} line={d.safe.line}
        foot="Run does this, in one press. Caches go for good; matched malware is moved to Recovery." />
      <Figure label="Review" bytes={d.review.bytes} line={d.review.line}
        foot="Models, archives, leftovers and clutter. Nothing here runs by itself." />
      <Figure label="Protected" bytes={d.protected.bytes} line={d.protected.line}
        foot="Docker images, Go modules and installed extensions. Shown, never removed." />
    </section>
  );
}

function Figure({ label, bytes, line, foot }: { label: string; bytes: number; line: string; foot: string }) {
  return (
    <div className="diagnosis__tile glass" aria-label={label}>
      <span className="diagnosis__label">{label}</span>
      <span className="diagnosis__bytes">{formatBytes(bytes)}</span>
      {line && <span className="diagnosis__line">{line}</span>}
      <span className="diagnosis__foot">{foot}</span>
    </div>
  );
}
