// Divuv Uzuv before the map: the intro with its target chooser, the scanning page, and the notices above the map.
import { useEffect, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Check, ChevronDown, X } from 'lucide-react';
import { formatCount, middleEllipsis } from '../../format';
import { tildePath } from '../../window/home';
import { chooseFolder, client, inShell, useScan } from '../../window/page';
import { CommandButton, HeroLayout, IntroScreen, ModuleScreen, TitleBlock } from '../../ui/ModuleScreen';
import { ByteFigure } from '../../ui/review/kit';
import { Icon } from '../../ui/icons';
import { useView } from '../../window/view';
import { useVolumes } from '../../window/volumes';
import { scanFraction } from '../../window/scan';
import { chosenOption, mapNotices, placeOf, targetOptions, useIntro, type TargetOption } from '../../window/scan_intro';
import { ExplainSystemDataButton } from '../system_data/SystemDataDialog';

const CHOOSER_LABEL = 'Disk or folder to map';

function TargetChooser({ options, chosen }: { options: TargetOption[]; chosen: TargetOption }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    window.addEventListener('pointerdown', onPointer);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', onPointer);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);
  const pickFolder = async () => {
    setOpen(false);
    let path: string | null = null;
    try {
      path = await chooseFolder('Choose a folder to map');
    } catch {
      path = null;
    }
    if (!path) return;
    useIntro.getState().chooseFolder(path);
    const option = targetOptions(undefined, path).find((o) => o.target.kind === 'folder' && o.target.path === path);
    if (option) useIntro.getState().choose(option);
  };
  return (
    <div className="target-chooser" ref={box}>
      <div className="target-chooser__caption">{CHOOSER_LABEL}</div>
      <button type="button" className="target-chooser__button glass" aria-haspopup="listbox" aria-expanded={open}
        aria-label={`${CHOOSER_LABEL}: ${chosen.label}`} onClick={() => setOpen(!open)}>
        <Icon name={chosen.icon} size={16} />
        <span className="target-chooser__label">{chosen.label}</span>
        <span className="target-chooser__hint">{chosen.hint}</span>
        <ChevronDown size={15} aria-hidden="true" />
      </button>
      {open && (
        <ul className="target-chooser__list glass" role="listbox" aria-label={CHOOSER_LABEL}>
          {options.map((option) => (
            <li key={option.key} role="option" aria-selected={option.key === chosen.key}>
              <button type="button" className="target-chooser__option" onClick={() => {
                useIntro.getState().choose(option);
                setOpen(false);
              }}>
                <Icon name={option.icon} size={16} />
                <span className="target-chooser__text">
                  <span className="target-chooser__label">{option.label}</span>
                  <span className="target-chooser__hint">{option.hint}</span>
                </span>
                {option.key === chosen.key && <Check size={15} aria-hidden="true" />}
              </button>
            </li>
          ))}
          <li role="option" aria-selected={false}>
            <button type="button" className="target-chooser__option" onClick={() => void pickFolder()}>
              <Icon name="folder" size={16} />
              <span className="target-chooser__text"><span className="target-chooser__label">Choose a folder…</span></span>
            </button>
          </li>
        </ul>
      )}
    </div>
  );
}

export function ScanIntro() {
  const { data: volumes } = useVolumes();
  const { data: home } = useQuery({ queryKey: ['home_dir'], queryFn: () => client.homeDir(), enabled: inShell });
  const choice = useIntro((s) => s.choice);
  const chosenFolder = useIntro((s) => s.chosenFolder);
  const status = useScan((s) => s.status);
  const summary = useScan((s) => s.summary);
  const options = targetOptions(volumes, chosenFolder, home);
  const chosen = chosenOption(options, choice);
  const scan = () => {
    useView.getState().setView('bubbles');
    useIntro.getState().setIntro(false);
    void useScan.getState().start(chosen.target, undefined, { stay: true });
  };
  const extra = (
    <div className="scan-intro">
      <TargetChooser options={options} chosen={chosen} />
      <ExplainSystemDataButton />
      {summary && status === 'ready' && (
        <button type="button" className="scan-intro__last" onClick={() => useIntro.getState().setIntro(false)}>
          {`Open the last map of ${summary.rootName}`}
        </button>
      )}
    </div>
  );
  return <IntroScreen module="spacelens" extra={extra} onScan={scan} />;
}

export function ScanningPage() {
  const live = useScan((s) => s.progress);
  const scanning = useScan((s) => s.status === 'scanning');
  // Once the scan has ended, the page stays a few frames while the next screen renders: with its last figures.
  const last = useRef(live);
  if (scanning) last.current = live;
  const progress = scanning ? live : last.current;
  const estimate = useScan((s) => s.estimate);
  const target = useScan((s) => s.target);
  const fraction = scanFraction(progress, estimate);
  const stop = () => {
    useIntro.getState().stop(useScan.getState().generation);
    void useScan.getState().cancel();
  };
  return (
    <ModuleScreen title="Divuv Uzuv"
      action={<CommandButton label="Stop" ariaLabel="Stop scanning" progress={fraction ?? true} onClick={stop} />}>
      <HeroLayout module="spacelens" busy>
        <TitleBlock eyebrow={`Mapping ${placeOf(target?.kind)}`}
          title={<ByteFigure value={progress?.bytes ?? 0} animate={false} />}
          blurb={
            <>
              <span>{`${formatCount(progress?.files ?? 0)} files in ${formatCount(progress?.dirs ?? 0)} folders so far.`}</span>
              {progress?.current && <span className="title-block__path">{middleEllipsis(tildePath(progress.current), 60)}</span>}
            </>
          } />
      </HeroLayout>
    </ModuleScreen>
  );
}

export function MapNotices() {
  const fdaGranted = useScan((s) => s.fdaGranted);
  const summary = useScan((s) => s.summary);
  const error = useScan((s) => s.error);
  const recent = useScan((s) => s.recent);
  const [fdaDismissed, setFdaDismissed] = useState(false);
  const notices = mapNotices({
    fdaGranted, fdaDismissed, partial: summary?.partial ?? false, files: summary?.files ?? 0, errors: summary?.errors ?? 0,
    error: error?.message ?? null, canRescan: recent.length > 0,
  });
  if (notices.length === 0) return null;
  return (
    <div className="map-notices">
      {notices.map((n) => (
        <div key={n.key} role="status" className={`map-notice map-notice--${n.tone}`}>
          <span className="map-notice__text">{n.text}</span>
          {n.action === 'fda' && (
            <>
              <button type="button" className="map-notice__action" onClick={() => void client.fdaOpenSettings().catch(() => {})}>
                Open Settings
              </button>
              <button type="button" className="map-notice__dismiss" aria-label="Dismiss" onClick={() => setFdaDismissed(true)}>
                <X size={14} aria-hidden="true" />
              </button>
            </>
          )}
          {n.action === 'rescan' && (
            <button type="button" className="map-notice__action" onClick={() => {
              const last = useScan.getState().recent[0];
              if (last) void useScan.getState().start(last.target);
            }}>Rescan</button>
          )}
        </div>
      ))}
    </div>
  );
}
