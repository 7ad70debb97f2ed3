// The Settings window: one section at a time, every control writing exactly one settings key.
import { useEffect, useState, type ComponentType, type FormEvent } from 'react';
import { X } from 'lucide-react';
import { formatBytes } from '../../format';
import { useSettings, type Settings } from '../../settings';
import { Mark } from '../../assets/Mark';
import { Icon } from '../../ui/icons';
import { showNotice } from '../../window/notices';
import { NoticeStack } from '../NoticeStack';
import { client, useUpdateAddress, useUpdater } from '../../window/page';
import { CANNOT_CHECK_TEXT } from '../../window/updater';
import { Room } from '../Room';
import { onDragRegion } from '../../ui/drag';
import { Row, Segmented, Slider, Switch } from '../../ui/controls';
import { APP_VERSION, addEntry } from './rules';
import { untouchedText } from '../../format';

export const SETTINGS_SECTIONS = [
  ['general', 'General', 'settings'], ['appearance', 'Appearance', 'shapes'], ['scanning', 'Scanning', 'search'],
  ['cleanup', 'Cleanup', 'trash-2'], ['care', 'Care', 'activity'], ['snapshots', 'Snapshots', 'camera'],
  ['updates', 'Updates', 'arrow-down-circle'], ['about', 'About', 'file-text'],
] as const;

type SectionId = (typeof SETTINGS_SECTIONS)[number][0];

export function useSetting<K extends keyof Settings>(key: K): [Settings[K], (value: Settings[K]) => void] {
  const value = useSettings((s) => s[key]);
  const set = (next: Settings[K]) => void useSettings.getState().patch({ [key]: next } as Partial<Settings>);
  return [value, set];
}

function SwitchRow({ k, label, hint, ariaLabel }: { k: keyof Settings; label: string; hint?: string; ariaLabel?: string }) {
  const [value, set] = useSetting(k);
  return <Row label={label} hint={hint}
    control={<Switch on={value === true} onChange={(on) => set(on as never)} label={ariaLabel ?? label} />} />;
}

function General() {
  useEffect(() => {
    client.loginItemGet().then((registered) => {
      if (registered !== useSettings.getState().openAtLogin) void useSettings.getState().patch({ openAtLogin: registered });
    }, () => {});
  }, []);
  return (
    <>
      <SwitchRow k="openAtLogin" label="Open at login"
        hint="Takes effect the next time you log in — your desktop starts what its autostart folder lists." />
      <SwitchRow k="menuBarHelper" label="Panel helper"
        hint="Keeps free space in the panel, with activity and a quick scan a click away." />
      <SwitchRow k="notifications" label="Notifications"
        hint="Tells you when a scan finishes, when a disk is nearly full, and what the checks in Care find." />
    </>
  );
}

function Appearance() {
  const [textSize, setTextSize] = useSetting('textSize');
  const [units, setUnits] = useSetting('units');
  return (
    <>
      <Row label="Text size" control={<Segmented label="Text size" value={textSize} onChange={setTextSize}
        options={[['s', 'Small'], ['m', 'Medium'], ['l', 'Large']]} />} />
      <SwitchRow k="reduceMotion" label="Reduce motion" hint="Keeps every state change, drops the movement between them." />
      <Row label="Size units" hint="Decimal counts 1 GB as a billion bytes, as disk makers do. Binary counts 1 GiB as 2³⁰."
        control={<Segmented label="Size units" value={units} onChange={setUnits}
          options={[['decimal', 'Decimal'], ['binary', 'Binary']]} />} />
    </>
  );
}

function Scanning() {
  const [exclusions, setExclusions] = useSetting('exclusions');
  const [text, setText] = useState('');
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const next = addEntry(exclusions, text);
    if (!next) return;
    setExclusions(next);
    setText('');
  };
  return (
    <>
      <SwitchRow k="showHidden" label="Show hidden files"
        hint="Hidden files are always measured. This decides whether they are listed." />
      <SwitchRow k="crossVolumes" label="Follow other volumes"
        hint="Off by default: a mounted disk is its own scan, not part of this one." />
      <Row stacked label="Excluded paths" hint="A path or a glob, one per line. Anything matching is skipped entirely.">
        <ul className="entry-list">
          {exclusions.map((entry) => (
            <li key={entry} className="entry-list__item">
              <code>{entry}</code>
              <button type="button" className="icon-button" aria-label={`Stop excluding ${entry}`}
                onClick={() => setExclusions(exclusions.filter((e) => e !== entry))}><X size={14} aria-hidden="true" /></button>
            </li>
          ))}
        </ul>
        <form className="entry-form" onSubmit={submit}>
          <input className="text-input" value={text} placeholder="~/Movies or *.sparsebundle"
            aria-label="Path or glob to exclude" onChange={(e) => setText(e.target.value)} />
          <button type="submit" className="button">Add</button>
        </form>
      </Row>
    </>
  );
}

function DeleteImmediately() {
  const [on, set] = useSetting('deleteImmediately');
  const [asking, setAsking] = useState(false);
  const control = on
    ? <button type="button" className="button button--danger" onClick={() => set(false)}>Turn off</button>
    : asking
      ? (
        <div className="guard">
          <button type="button" className="button button--danger" onClick={() => {
            set(true);
            setAsking(false);
            showNotice('Divuv Uzuv removals will skip Recovery.');
          }}>I understand</button>
          <button type="button" className="button" onClick={() => setAsking(false)}>Cancel</button>
        </div>
      )
      : <Switch on={false} onChange={() => setAsking(true)} label="Delete immediately" />;
  return <Row label="Delete immediately" control={control}
    hint="Off, and staying off unless you turn it on: removals are held in Recovery, where Undo can put them back." />;
}

const MB = 1_000_000;

function Cleanup() {
  const [days, setDays] = useSetting('recoveryDays');
  const [limit, setLimit] = useSetting('recoveryLimitGB');
  const [media, setMedia] = useSetting('largeMediaBytes');
  const [staleBytes, setStaleBytes] = useSetting('staleMinBytes');
  const [staleDays, setStaleDays] = useSetting('staleMinDays');
  const [ignore, setIgnore] = useSetting('cleanupIgnore');
  return (
    <>
      <Row label="Keep in Recovery"
        hint="Apps and files you remove wait in Quindle's Recovery folder for Undo, then go for good. Caches and logs are never held."
        control={<Segmented label="Keep in Recovery" value={days} onChange={setDays}
          options={[[1, '1 day'], [7, '7 days'], [30, '30 days']]} />} />
      <Row label="Recovery size limit"
        hint="When Recovery grows past this, the oldest cleans are emptied for good first. The clean you just made is always kept, so it can be undone."
        control={<Segmented label="Recovery size limit" value={limit} onChange={setLimit}
          options={[[5, '5 GB'], [10, '10 GB'], [25, '25 GB'], [50, '50 GB'], [0, 'Unlimited']]} />} />
      <DeleteImmediately />
      <Row stacked label="Large media threshold" hint={`Media at or above ${formatBytes(media)} is an Easy Win.`}>
        <Slider label="At least" min={10} max={1000} step={10} value={Math.round(media / MB)}
          readout={formatBytes(media)} onChange={(v) => setMedia(v * MB)} />
      </Row>
      <Row stacked label="Large and stale" hint="What the Age Map counts as worth archiving.">
        <div className="slider-pair">
          <Slider label="Larger than" min={5} max={500} step={5} value={Math.round(staleBytes / MB)}
            readout={formatBytes(staleBytes)} onChange={(v) => setStaleBytes(v * MB)} />
          <Slider label="Untouched for" min={30} max={1095} step={30} value={staleDays}
            readout={untouchedText(staleDays)} onChange={setStaleDays} />
        </div>
      </Row>
      <Row stacked label="Ignored for cleanup"
        hint="Paths Quindle will never recommend removing. They are still measured and shown in the storage map — this only holds them back from cleanup.">
        {ignore.length === 0
          ? <p className="setting-row__empty">Nothing ignored. Use the Ignore action on an Easy Win to add one.</p>
          : (
            <ul className="entry-list">
              {ignore.map((path) => (
                <li key={path} className="entry-list__item">
                  <code>{path}</code>
                  <button type="button" className="icon-button" aria-label={`Stop ignoring ${path}`}
                    onClick={() => setIgnore(ignore.filter((p) => p !== path))}><X size={14} aria-hidden="true" /></button>
                </li>
              ))}
            </ul>
          )}
      </Row>
    </>
  );
}

function Care() {
  const [autoCare, setAutoCare] = useSetting('autoCare');
  const [junk, setJunk] = useSetting('junkNotifyGB');
  return (
    <>
      <Row label="Look for junk by itself"
        hint="While Quindle is open or in the panel, it runs the same quick scan Cleanup does, quietly, and checks your apps for updates each week. It never cleans without you."
        control={<Segmented label="Look for junk by itself" value={autoCare} onChange={setAutoCare}
          options={[['off', 'Off'], ['daily', 'Daily'], ['weekly', 'Weekly'], ['monthly', 'Monthly']]} />} />
      <Row label="Tell me when junk passes"
        hint="Only junk that rebuilds itself counts. You hear about it once; again only if it grows by half."
        control={<Segmented label="Tell me when junk passes" value={junk} onChange={setJunk}
          options={[[1, '1 GB'], [2, '2 GB'], [5, '5 GB'], [10, '10 GB']]} />} />
      <SwitchRow k="watchStartup" label="Watch login items"
        hint="Says so when something new sets itself to start when you log in — an app's helper, or something you did not install." />
      <SwitchRow k="watchDownloads" label="Check new downloads"
        hint="Programs that land in Downloads are checked against Quindle's own malware signatures within a minute. This is not a background antivirus: it reads one folder with the rules Quindle ships." />
    </>
  );
}

function Snapshots() {
  return (
    <>
      <SwitchRow k="autoSnapshot" label="Save after every scan"
        hint="A snapshot is folder sizes only — a few hundred kilobytes, never file names." />
      <Row label="Retention" hint="The newest thirty are kept. Pinned snapshots are kept regardless."
        control={<span className="setting-row__fixed">30 unpinned</span>} />
    </>
  );
}

function Updates() {
  const hasAddress = useUpdateAddress();
  const phase = useUpdater((s) => s.phase);
  const version = useUpdater((s) => s.version);
  const notes = useUpdater((s) => s.notes);
  const progress = useUpdater((s) => s.progress);
  const busy = phase === 'checking' || phase === 'downloading';
  const checkLabel = phase === 'checking' ? 'Checking…'
    : phase === 'downloading' ? (progress === null ? 'Downloading…' : `Downloading ${Math.round(progress * 100)}%`)
      : 'Check for updates';
  const check = async () => {
    const answer = await useUpdater.getState().check();
    if (answer === 'none') showNotice('Quindle is up to date.');
    else if (answer === 'unavailable') showNotice('Quindle could not check for updates. Check the connection and try again.');
    else if (answer === 'unconfigured') showNotice(CANNOT_CHECK_TEXT);
  };
  // With no address, no switch or button here could ever act: one sentence says why instead.
  if (hasAddress === false)
    return (
      <>
        <Row label="Current version" control={<span className="setting-row__fixed">{APP_VERSION}</span>} />
        <Row label="Updates" hint={CANNOT_CHECK_TEXT} />
      </>
    );
  return (
    <>
      <Row label="Current version" control={<span className="setting-row__fixed">{APP_VERSION}</span>} />
      <SwitchRow k="autoUpdate" label="Check automatically" ariaLabel="Check for updates automatically"
        hint="At launch and once a day. A downloaded update installs when Quindle restarts." />
      {phase === 'ready'
        ? <Row label={`Quindle ${version ?? ''}`.trim()} hint="Downloaded and ready. It installs when Quindle reopens."
          control={<button type="button" className="button button--primary"
            onClick={() => void useUpdater.getState().restart()}>Restart now</button>} />
        : <Row label="Check now" control={<button type="button" className="button" disabled={busy}
          onClick={() => void check()}>{checkLabel}</button>} />}
      {(phase === 'downloading' || phase === 'ready') && notes && (
        <Row stacked label="What changed"><pre className="release-notes">{notes.trim()}</pre></Row>
      )}
    </>
  );
}

async function showLogsFolder(): Promise<void> {
  try {
    const folder = await client.logsFolder();
    showNotice(folder ? `Logs are in ${folder}.` : 'Quindle keeps no logs here: it has no folder to write them in.');
  } catch {
    showNotice('Quindle could not tell where its logs are.');
  }
}

function About() {
  const hasAddress = useUpdateAddress();
  return (
    <>
      <div className="about">
        <Mark size={56} />
        <div>
          <div className="about__name">Quindle</div>
          <div className="about__version">{`Version ${APP_VERSION}`}</div>
        </div>
      </div>
      <Row stacked label="Privacy" hint="Stated here because it is a promise, not a preference.">
        <p className="setting-row__prose">
          Quindle has no analytics, no telemetry and no crash reporting. No file name, path or size ever leaves this computer.{' '}
          {hasAddress === false ? 'This build makes no network call at all: it has no update address to check.'
            : 'The one network call it makes is the check for an update of Quindle itself.'}
        </p>
      </Row>
      <Row label="Diagnostics" hint="A local bundle you can read before you send it anywhere."
        control={<button type="button" className="button"
          onClick={() => void showLogsFolder()}>Where are the logs?</button>} />
    </>
  );
}

const SECTION_BODY: Readonly<Record<SectionId, ComponentType>> = {
  general: General, appearance: Appearance, scanning: Scanning, cleanup: Cleanup, care: Care, snapshots: Snapshots,
  updates: Updates, about: About,
};

export function SettingsWindow() {
  const [section, setSection] = useState<SectionId>('general');
  const Body = SECTION_BODY[section];
  const label = SETTINGS_SECTIONS.find(([id]) => id === section)![1];
  return (
    <div className="settings-window" data-module="tools">
      <Room />
      <nav className="settings-window__nav" aria-label="Settings sections" onPointerDown={onDragRegion}>
        <div className="settings-window__brand"><Mark size={22} /><span>Settings</span></div>
        {SETTINGS_SECTIONS.map(([id, text, icon]) => (
          <button key={id} type="button" className={`settings-window__tab${id === section ? ' is-current' : ''}`}
            aria-current={id === section ? 'page' : undefined} onClick={() => setSection(id)}>
            <Icon name={icon} size={16} />
            <span>{text}</span>
          </button>
        ))}
      </nav>
      <main className="settings-window__main">
        <h1 className="settings-window__title">{label}</h1>
        <div className="settings-window__rows glass" key={section}><Body /></div>
      </main>
      <NoticeStack />
    </div>
  );
}
