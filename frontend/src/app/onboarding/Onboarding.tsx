// The first-run welcome: what Quindle is, the Full Disk Access step, and the offer to run Rired Iroz.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Bug, FolderOpen, LayoutGrid, PieChart, Sparkles, Wrench } from 'lucide-react';
import { Mark } from '../../assets/Mark';
import { moduleEntry } from '../../window/entries';
import { motionReduced, useReducedMotion } from '../../ui/motion';
import { client, useScan } from '../../window/page';
import { Room } from '../Room';
import { readItem, writeItem } from '../../storage';
import { useView } from '../../window/view';
import { cssVars } from '../../ui/css_vars';
import { drawStreaks, seededStreaks, streakCountFor } from './streaks';

export const ONBOARDED_KEY = 'vusk.onboarded';

const readOnboarded = (): boolean => readItem(ONBOARDED_KEY) === '1';

const CHIPS = [
  { icon: Sparkles, label: 'Junk cleanup' },
  { icon: Bug, label: 'Malware and privacy' },
  { icon: Wrench, label: 'Maintenance and speed' },
  { icon: LayoutGrid, label: 'Apps and their leftovers' },
  { icon: PieChart, label: 'A map of your disk' },
];

export function Onboarding() {
  const [done] = useState(readOnboarded);
  const [hidden, setHidden] = useState(false);
  const [step, setStep] = useState(0);
  const granted = useScan((s) => s.fdaGranted);

  // While the access step shows, look again every second so the card flips soon after access is granted.
  useEffect(() => {
    if (done || hidden || step !== 1) return;
    void useScan.getState().checkFda();
    const timer = setInterval(() => void useScan.getState().checkFda(), 1000);
    return () => clearInterval(timer);
  }, [done, hidden, step]);

  if (done || hidden) return null;
  const finish = () => {
    writeItem(ONBOARDED_KEY, '1'); // refused: shown again next time
    setHidden(true);
  };
  const runSmartCare = () => {
    finish();
    useView.getState().setTab('smartcare');
    void moduleEntry('smartcare')?.scan?.();
  };

  return (
    <div className="onboarding" data-module="smartcare" role="dialog" aria-modal="true" aria-label="Welcome to Quindle">
      <Room />
      <StreakField />
      <div className="onboarding__stage">
        {step === 0 && (
          <Step key="0" title="See where your disk space went."
            body="Quindle cleans, protects and speeds up your computer, and shows you exactly what fills it. Nothing leaves this machine."
            top={<Mark size={72} className="onboarding__mark" />}
            extra={
              <ul className="onboarding__chips">
                {CHIPS.map(({ icon: Glyph, label }) => (
                  <li key={label} className="chip"><Glyph size={15} aria-hidden="true" />{label}</li>
                ))}
              </ul>
            }
            actions={<button type="button" className="button button--primary button--large" autoFocus
              onClick={() => setStep(1)}>Continue</button>} />
        )}
        {step === 1 && (
          <Step key="1" title={granted ? 'Some folders are private to other accounts.' : 'Some folders are private to the system.'}
            body={granted
              ? 'Quindle can measure every folder your account can open. Those of the system and of other people stay closed to it — Quindle still works, it just shows a smaller picture there.'
              : 'Grant Full Disk Access and Quindle can measure all of them. Without it, Quindle still works — it just shows a smaller picture.'}
            extra={<AccessCard granted={granted} />}
            actions={
              <>
                {/* Return takes each step's main action: the focus starts on it, as on the first step. */}
                <button type="button" className="button button--large" autoFocus={granted} onClick={() => setStep(2)}>
                  {granted ? 'Continue' : 'Skip for now'}
                </button>
                {!granted && (
                  <button type="button" className="button button--primary button--large" autoFocus
                    onClick={() => void client.fdaOpenSettings().catch(() => {})}>Open Settings</button>
                )}
              </>
            } />
        )}
        {step === 2 && (
          <Step key="2" title="Ready when you are."
            body="Start with Rired Iroz: one scan that checks everything. Nothing is ever removed without your say."
            actions={
              <>
                <button type="button" className="button button--large" onClick={finish}>Not now</button>
                <button type="button" className="button button--primary button--large" autoFocus onClick={runSmartCare}>
                  Run Rired Iroz
                </button>
              </>
            } />
        )}
        <div className="onboarding__dots">
          {[0, 1, 2].map((i) => (
            <span key={i} role="img" aria-label={`Step ${i + 1} of 3`} aria-current={i === step ? 'step' : undefined}
              className={`onboarding__dot${i === step ? ' is-current' : i < step ? ' is-past' : ''}`} />
          ))}
        </div>
      </div>
    </div>
  );
}

function Step({ title, body, top, extra, actions }:
  { title: string; body: string; top?: ReactNode; extra?: ReactNode; actions: ReactNode }) {
  const words = title.split(' ');
  return (
    <div className="onboarding__step">
      {top}
      <h1 className="onboarding__title">
        {words.map((word, i) => (
          <span key={i} className="onboarding__word" style={cssVars({ '--i': i })}>{word}{i < words.length - 1 ? ' ' : ''}</span>
        ))}
      </h1>
      <p className="onboarding__body">{body}</p>
      {extra && <div className="onboarding__extra">{extra}</div>}
      <div className="onboarding__actions">{actions}</div>
    </div>
  );
}

function AccessCard({ granted }: { granted: boolean }) {
  return (
    <div className={`access-card glass${granted ? ' is-granted' : ''}`}>
      <span className="access-card__icon"><FolderOpen size={22} aria-hidden="true" /></span>
      <div className="access-card__text">
        <div className="access-card__title">{granted ? 'Your folders' : 'Full Disk Access'}</div>
        <div className="access-card__state">
          {granted ? 'Open. Quindle can see everything you can.' : 'Find Quindle in the list and turn it on.'}
        </div>
      </div>
      <span className={`switch-picture${granted ? ' is-on' : ''}`} aria-hidden="true">
        {!granted && <span className="switch-picture__halo" />}
        <span className="switch-picture__knob" />
      </span>
    </div>
  );
}

function StreakField() {
  const canvas = useRef<HTMLCanvasElement>(null);
  const reduced = useReducedMotion();
  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext('2d');
    if (!el || !ctx) return;
    let frame = 0;
    let streaks = seededStreaks(0);
    let w = 0;
    let h = 0;
    const colour = () => getComputedStyle(el).getPropertyValue('--mod-accent-2').trim() || '#f0a8ff';
    const resize = () => {
      const dpr = window.devicePixelRatio || 1;
      w = el.clientWidth;
      h = el.clientHeight;
      el.width = Math.round(w * dpr);
      el.height = Math.round(h * dpr);
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      streaks = seededStreaks(streakCountFor(w, h));
      drawStreaks(ctx, streaks, w, h, 0, colour());
    };
    const start = performance.now();
    const tick = (now: number) => {
      drawStreaks(ctx, streaks, w, h, (now - start) / 1000, colour());
      frame = requestAnimationFrame(tick);
    };
    const run = () => {
      cancelAnimationFrame(frame);
      if (!document.hidden && !motionReduced()) frame = requestAnimationFrame(tick);
    };
    const observer = new ResizeObserver(() => {
      resize();
      run();
    });
    observer.observe(el);
    document.addEventListener('visibilitychange', run);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
      document.removeEventListener('visibilitychange', run);
    };
  }, [reduced]);
  return <canvas ref={canvas} className="onboarding__streaks" aria-hidden="true" />;
}
