// My Clutter: the intro with its folder picker, the sorting steps, the results summary, the review of the four
// sections (with thumbnails of the lookalikes), the permanent-delete dialog and the done screen. Names, paths
// and reasons from disk are shown as text.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Check, ChevronDown, Copy, Download, Eye, File, FileArchive, Film, Folder, FolderOpen, Image as ImageIcon, Music, Package } from 'lucide-react';
import { chooseFolder, client } from '../../ipc';
import { formatAge, formatBytes, formatCount, formatCountNoun } from '../../format';
import { Dialog } from '../../ui/overlays';
import { tildePath } from '../../window/home';
import { triState } from '../../ui/review/rules';
import {
  Badge, EmptyState, LinkButton, ReviewLayout, SectionHeader, SelectionSummary, SidebarRow, StepList, TriStateCheck,
  useMinuteClock, type Step,
} from '../../ui/review/kit';
import { BusyScreen, CommandButton, DoneScreen, HeroLayout, IntroScreen, ModuleScreen, TitleBlock } from '../../ui/ModuleScreen';
import { showInFileManager } from '../../ui/file_manager';
import { CleanupSummary } from '../staging/CleanupSummary';
import { useClutter } from './index';
import { HOME_FOLDER, findingsOf, type ClutterSection, type ClutterState } from './store';
import {
  AGE_CHOICES, ageBadge, ageText, bytesOf, clutterWorth, filterLabel, isInstaller, lastTouch, pickedItems, shownRows,
  similarStepState, sortedEyebrow, sortingEyebrow, stepState, tickedKinds, type Row,
} from './rules';
import './clutter.css';

const TITLE = 'My Clutter';
const nowSeconds = (minute: number) => minute / 1000;

function useNow(): number {
  return nowSeconds(useMinuteClock());
}

// ---- intro ----

function FolderPicker() {
  const folder = useClutter((s) => s.folder);
  const setFolder = useClutter((s) => s.setFolder);
  const [open, setOpen] = useState(false);
  const [chosen, setChosen] = useState<typeof folder | null>(folder.path ? folder : null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    window.addEventListener('pointerdown', onDown);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', onDown);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);
  const hint = (f: typeof folder) => (f.path === null ? 'Everything in your home folder' : tildePath(f.path));
  const options = chosen ? [HOME_FOLDER, chosen] : [HOME_FOLDER];
  const choose = async () => {
    setOpen(false);
    const path = await chooseFolder('Choose a folder to sort through');
    if (!path) return;
    const label = path.replace(/\/+$/, '').split('/').pop() || path;
    const picked = { path, label };
    setChosen(picked);
    setFolder(picked);
  };
  return (
    <div className="folder-picker" ref={box}>
      <span className="folder-picker__label" id="clutter-folder-label">Folder to scan</span>
      <button type="button" className="folder-picker__current" aria-haspopup="listbox" aria-expanded={open}
        aria-labelledby="clutter-folder-label" onClick={() => setOpen(!open)}>
        <FolderOpen size={18} aria-hidden="true" />
        <span className="folder-picker__text">
          <span className="folder-picker__name">{folder.label}</span>
          <span className="folder-picker__hint">{hint(folder)}</span>
        </span>
        <ChevronDown size={16} aria-hidden="true" />
      </button>
      {open && (
        <ul className="folder-picker__list" role="listbox" aria-label="Folder to scan">
          {options.map((o) => (
            <li key={o.path ?? 'home'} role="option" aria-selected={o.path === folder.path}
              className="folder-picker__option" onClick={() => (setFolder(o), setOpen(false))}>
              <span className="folder-picker__name">{o.label}</span>
              <span className="folder-picker__hint">{hint(o)}</span>
            </li>
          ))}
          <li role="option" aria-selected={false} className="folder-picker__option folder-picker__choose" onClick={() => void choose()}>
            Choose a folder…
          </li>
        </ul>
      )}
    </div>
  );
}

function Intro() {
  const scan = useClutter((s) => s.scan);
  const error = useClutter((s) => s.error);
  return (
    <IntroScreen module="clutter" onScan={() => void scan()}
      extra={<>
        <FolderPicker />
        {error && <p className="clutter-error" role="alert">{error}</p>}
      </>} />
  );
}

// ---- scanning ----

const progressText = (p: { done: number; total: number } | null) => (p ? `${formatCount(p.done)} of ${formatCount(p.total)}` : undefined);

function Scanning() {
  const s = useClutter();
  const steps: Step[] = [
    { key: 'read', label: 'Reading your files', state: stepState('reading', s.stage), value: s.readFiles > 0 ? formatCount(s.readFiles) : undefined },
    { key: 'large', label: 'Large and old files', state: stepState('measuring', s.stage) },
    { key: 'dupes', label: 'Duplicates', state: stepState('hashing', s.stage), value: progressText(s.dupeProgress) },
    { key: 'similar', label: 'Similar images', state: similarStepState(s.similarProgress), value: progressText(s.similarProgress) },
    { key: 'downloads', label: 'Downloads', state: stepState('measuring', s.stage) },
  ];
  return (
    <ModuleScreen title={TITLE} action={<CommandButton label="Stop" progress onClick={() => void s.stop()} />}>
      <HeroLayout module="clutter" busy>
        <TitleBlock eyebrow={sortingEyebrow(s.folder.label)} title="Finding the clutter"
          blurb="Big forgotten files, exact copies, lookalike photos and what is piling up in Downloads." />
        <StepList steps={steps} />
      </HeroLayout>
    </ModuleScreen>
  );
}

// ---- results ----

interface SectionInfo {
  id: ClutterSection;
  label: string;
  icon: typeof File;
  iconName: 'files' | 'copy' | 'image' | 'download';
  bytes: number;
  count: number;
  noun: string;
  none: string;
}

function sectionsOf(s: ClutterState): SectionInfo[] {
  const f = findingsOf(s);
  return [
    { id: 'large', label: 'Large and old files', icon: File, iconName: 'files', bytes: bytesOf(f.large.map((r) => ({ bytes: r.alloc }))), count: f.large.length, noun: 'file', none: 'None' },
    { id: 'duplicates', label: 'Duplicates', icon: Copy, iconName: 'copy', bytes: f.dupes.reduce((t, g) => t + g.reclaimable, 0), count: f.dupes.length, noun: 'set', none: 'None' },
    { id: 'similar', label: 'Similar images', icon: ImageIcon, iconName: 'image', bytes: s.similar?.spare ?? 0, count: f.similar.length, noun: 'group', none: 'None' },
    { id: 'downloads', label: 'Downloads', icon: Download, iconName: 'download', bytes: bytesOf(f.downloads.map((r) => ({ bytes: r.alloc }))), count: f.downloads.length, noun: 'item', none: 'Empty' },
  ];
}

function Results() {
  const s = useClutter();
  const now = useNow();
  const worth = clutterWorth({ ...findingsOf(s), lastUsed: s.lastUsed }, now);
  const picked = bytesOf(pickedItems(findingsOf(s), s.selected));
  const sections = sectionsOf(s);
  return (
    <ModuleScreen title={TITLE} onStartOver={s.reset}
      action={<CommandButton label="Review" onClick={() => s.review()} />}>
      <HeroLayout module="clutter" glyph="check">
        <TitleBlock eyebrow={sortedEyebrow(s.folder.label)} title={formatBytes(worth)}
          blurb={picked > 0
            ? `worth a look. ${formatBytes(picked)} is ticked — ${tickedKinds(findingsOf(s), s.selected)}.`
            : 'worth a look. These are your files, so nothing is ticked until you choose.'} />
        <ul className="clutter-results">
          {sections.map((sec) => (
            <li key={sec.id}>
              <button type="button" className={`clutter-results__row${sec.count > 0 ? ' is-notable' : ''}`}
                onClick={() => s.review(sec.id)}>
                <span className="icon-bead" data-module="clutter"><sec.icon size={16} aria-hidden="true" /></span>
                <span className="clutter-results__label">{sec.label}</span>
                <span className="clutter-results__value">
                  {sec.count > 0 ? `${formatBytes(sec.bytes)} in ${formatCountNoun(sec.count, sec.noun)}` : sec.none}
                </span>
              </button>
            </li>
          ))}
        </ul>
        <LinkButton label="Review Details" onClick={() => s.review()} />
      </HeroLayout>
    </ModuleScreen>
  );
}

// ---- review ----

const FILM = /\.(mov|mp4|m4v|mkv|avi|webm)$/i;
const MUSIC = /\.(mp3|m4a|wav|aiff|flac)$/i;
const PICTURE = /\.(jpg|jpeg|png|heic|gif|tif|tiff|raw|dng|psd)$/i;
const DISK = /\.(dmg|pkg|iso|xip|deb|rpm)$/i;
const ARCHIVE = /\.(zip|rar|7z|tar|gz)$/i;

function RowIcon({ row }: { row: Row }) {
  const Glyph = row.hasChildren || row.dirs > 0 ? Folder : FILM.test(row.name) ? Film : MUSIC.test(row.name) ? Music
    : PICTURE.test(row.name) ? ImageIcon : DISK.test(row.name) ? Package : ARCHIVE.test(row.name) ? FileArchive : File;
  return <Glyph size={18} aria-hidden="true" className="clutter-row__icon" />;
}

function FileRows({ rows, downloads }: { rows: readonly Row[]; downloads: boolean }) {
  const s = useClutter();
  const now = useNow();
  const shown = shownRows(rows, s.ageDays, s.lastUsed, now);
  const picked = shown.filter((r) => s.selected.has(r.path)).length;
  return (
    <div className="clutter-list">
      {rows.length > 0 && (
        <div className="clutter-filter" role="group" aria-label="Untouched for">
          <span className="clutter-filter__label">Untouched for</span>
          {AGE_CHOICES.map((d) => (
            <button key={d} type="button" aria-pressed={s.ageDays === d}
              className={`clutter-filter__choice${s.ageDays === d ? ' is-active' : ''}`} onClick={() => s.setAgeDays(d)}>
              {filterLabel(d)}
            </button>
          ))}
        </div>
      )}
      {shown.length === 0 ? (
        <EmptyState title={rows.length > 0 ? `Nothing untouched for ${ageText(s.ageDays)}` : downloads ? 'Downloads is empty' : 'No large files'} />
      ) : (
        <>
          <div className="clutter-row clutter-row--all">
            <TriStateCheck state={triState(picked, shown.length)} label="Select all"
              onChange={(on) => s.toggle(shown.map((r) => r.path), on)} />
            <span className="clutter-row__name">{formatCountNoun(shown.length, 'item')}</span>
          </div>
          {shown.map((r) => {
            const touch = lastTouch(r, s.lastUsed);
            const badge = ageBadge(touch, now);
            const on = s.selected.has(r.path);
            return (
              <div key={r.path} className={`clutter-row${on ? ' is-picked' : ''}`} onClick={() => s.toggle([r.path], !on)}>
                <TriStateCheck state={on ? 'checked' : 'unchecked'} label={`Select ${r.name}`} onChange={(v) => s.toggle([r.path], v)} />
                <RowIcon row={r} />
                <span className="clutter-row__text">
                  <span className="clutter-row__name">
                    {r.name}
                    {downloads && isInstaller(r.name) && <Badge>Installer</Badge>}
                    {badge && <Badge tone="warn">{badge}</Badge>}
                  </span>
                  <span className="clutter-row__meta">
                    {tildePath(r.path)} · {touch.kind} {formatAge(touch.at, now).toLowerCase()}
                  </span>
                </span>
                <span className="clutter-row__hover">
                  <button type="button" aria-label={`Preview ${r.name}`} onClick={(e) => (e.stopPropagation(), void client.quickLook(r.id).catch(() => {}))}>
                    <Eye size={15} />
                  </button>
                  <button type="button" aria-label={showInFileManager(r.name)} onClick={(e) => (e.stopPropagation(), void client.revealInFinder(r.id).catch(() => {}))}>
                    <FolderOpen size={15} />
                  </button>
                </span>
                <span className="clutter-row__bytes">{formatBytes(r.alloc)}</span>
              </div>
            );
          })}
        </>
      )}
    </div>
  );
}

const nameOf = (path: string) => path.split('/').pop() || path;

function Duplicates() {
  const s = useClutter();
  const now = useNow();
  const groups = s.dupes?.groups ?? [];
  if (groups.length === 0) return <EmptyState title="No duplicates" body="Every file here is one of a kind." />;
  return (
    <div className="clutter-list">
      {groups.map((g) => (
        <section key={g.hash} className="clutter-card">
          <header className="clutter-card__head">
            <Copy size={18} aria-hidden="true" />
            <span className="clutter-card__title">{g.files[0] ? nameOf(g.files[0].path) : 'File'}</span>
            <span className="clutter-card__meta">{g.files.length} copies of {formatBytes(g.size)}</span>
          </header>
          {g.files.map((f) => {
            const free = f.reclaimable > 0;
            const on = s.selected.has(f.path);
            return (
              <div key={f.path} className={`clutter-row${on ? ' is-picked' : ''}${free ? '' : ' is-dim'}`}
                onClick={() => free && s.toggle([f.path], !on)}>
                <TriStateCheck state={on ? 'checked' : 'unchecked'} label={`Select ${f.path}`} disabled={!free}
                  onChange={(v) => s.toggle([f.path], v)} />
                <span className="clutter-row__text">
                  <span className="clutter-row__name clutter-row__path">{tildePath(f.path)}{f.isClone && <Badge>Clone</Badge>}</span>
                  <span className="clutter-row__meta">{formatAge(f.mtime, now)}</span>
                </span>
                <span className="clutter-row__bytes">{formatBytes(f.reclaimable)}</span>
              </div>
            );
          })}
        </section>
      ))}
    </div>
  );
}

// Thumbnails for the life of the window, one request per path.
const THUMBS = new Map<string, Promise<string | null>>();
function useThumb(path: string): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    let job = THUMBS.get(path);
    if (!job) {
      job = client.imageThumb(path).catch(() => null);
      THUMBS.set(path, job);
    }
    void job.then((u) => live && setUrl(u));
    return () => {
      live = false;
    };
  }, [path]);
  return url;
}

const percent = (v: number | null) => Math.round(Math.min(1, Math.max(0, v ?? 0)) * 100);

const folderOf = (path: string) => tildePath(path.slice(0, path.lastIndexOf('/')) || '/');

// `named`: another file of the group has the same name, so the tile says which folder it is in.
function Tile({ file, named }: { file: NonNullable<ClutterState['similar']>['groups'][number]['files'][number]; named: boolean }) {
  const s = useClutter();
  const thumb = useThumb(file.path);
  const on = s.selected.has(file.path);
  const name = nameOf(file.path);
  const folder = named ? folderOf(file.path) : null;
  const sharp = percent(file.sharpness), exposure = percent(file.exposure);
  const label = `${on ? 'Keep' : 'Remove'} ${name}${folder ? ` in ${folder}` : ''}, sharpness ${sharp}, exposure ${exposure}${file.why ? `. ${file.why}` : ''}`;
  return (
    <button type="button" className={`clutter-tile${on ? ' is-picked' : ''}`} aria-pressed={on} aria-label={label}
      onClick={() => s.toggle([file.path], !on)}>
      <span className="clutter-tile__thumb">
        {thumb ? <img src={thumb} alt="" /> : <ImageIcon size={28} aria-hidden="true" />}
        {on && <span className="clutter-tile__check"><Check size={14} aria-hidden="true" /></span>}
        <span className="clutter-tile__badges">
          {file.pair && <Badge>RAW + JPEG</Badge>}
          {file.best && <Badge tone="good">Keep</Badge>}
        </span>
      </span>
      <span className="clutter-tile__name">{name}</span>
      {folder && <span className="clutter-tile__folder" title={folder}>{folder}</span>}
      <span className="clutter-tile__meta">{file.width > 0 ? `${file.width}×${file.height} · ${formatBytes(file.bytes)}` : formatBytes(file.bytes)}</span>
      <span className="clutter-tile__bar"><span>Sharp</span><span className="clutter-bar"><span style={{ width: `${sharp}%` }} /></span></span>
      <span className="clutter-tile__bar"><span>Exposure</span><span className="clutter-bar"><span style={{ width: `${exposure}%` }} /></span></span>
      {file.why && <span className="clutter-tile__why">{file.why}</span>}
    </button>
  );
}

function Similar() {
  const s = useClutter();
  const groups = s.similar?.groups ?? [];
  if (groups.length === 0) return <EmptyState title="No lookalike photos" body="Every photo here is different enough to keep." />;
  return (
    <div className="clutter-list">
      {groups.map((g) => (
        <section key={g.files[0]?.path} className="clutter-card">
          <header className="clutter-card__head">
            <span className="clutter-card__meta">{formatCountNoun(g.files.length, 'photo')} · {formatBytes(g.spare)} to free</span>
          </header>
          <div className="clutter-grid">
            {g.files.map((f) => <Tile key={f.path} file={f} named={g.files.some((o) => o !== f && nameOf(o.path) === nameOf(f.path))} />)}
          </div>
        </section>
      ))}
    </div>
  );
}

const HEADERS: Record<ClutterSection, { title: string; body: (s: ClutterState) => string }> = {
  large: { title: 'Large and old files', body: () => 'Files over 50 MB, largest first. Ages come from when each file was last opened where this computer records it, else from when it last changed.' },
  duplicates: { title: 'Duplicates', body: () => 'Files that are byte-for-byte the same. The newest copy of each is kept for you; clones that share storage free nothing and are left alone.' },
  similar: { title: 'Similar images', body: (s) => `Near copies among ${formatCount(s.similar?.images ?? 0)} photos: bursts, retakes and edited exports. The sharpest, best-exposed shot of each group is kept, with its RAW file when there is one.` },
  downloads: { title: 'Downloads', body: () => 'Everything in your Downloads folder. Installers already used can usually go.' },
};

function DeleteDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  const s = useClutter();
  const items = pickedItems(findingsOf(s), s.selected);
  return (
    <Dialog open={open} onClose={onClose} title={`Delete ${formatCountNoun(items.length, 'item')} permanently?`}
      footer={<>
        <button type="button" className="button" onClick={onClose}>Cancel</button>
        <button type="button" className="button button--danger" onClick={() => (onClose(), void s.remove(true))}>
          Delete {formatBytes(bytesOf(items))} Permanently
        </button>
      </>}>
      <p>These are your files. Deleting them skips Recovery, so they cannot be undone or put back. Anything in Documents or on the Desktop is still held, whatever you choose here.</p>
    </Dialog>
  );
}

function Review() {
  const s = useClutter();
  const [asking, setAsking] = useState(false);
  const f = findingsOf(s);
  const items = pickedItems(f, s.selected);
  const bytes = bytesOf(items);
  const sections = sectionsOf(s);
  const hints: Record<ClutterSection, string> = {
    large: `${f.large.filter((r) => s.selected.has(r.path)).length} of ${f.large.length} picked`,
    duplicates: formatCountNoun(f.dupes.length, 'set'),
    similar: formatCountNoun(f.similar.length, 'group'),
    downloads: formatCountNoun(f.downloads.length, 'item'),
  };
  const header = HEADERS[s.section];
  return (
    <ModuleScreen title={TITLE} onStartOver={s.back} startOverLabel="Back"
      action={
        <div className="review-action">
          <div className="review-action__summary"><SelectionSummary count={items.length} selectedBytes={bytes} /></div>
          <CommandButton label="Remove" disabled={items.length === 0} onClick={() => void s.remove()} />
          <div className="review-action__note">
            <span>Held in Recovery, so Undo puts it back.</span>
            <button type="button" className="text-button" disabled={items.length === 0} onClick={() => setAsking(true)}>
              Delete Permanently…
            </button>
            {s.error && <span className="clutter-error" role="alert">{s.error}</span>}
          </div>
        </div>
      }>
      <ReviewLayout
        sidebar={sections.map((sec) => (
          <SidebarRow key={sec.id} icon={sec.iconName} label={sec.label} hint={hints[sec.id]}
            value={formatBytes(sec.bytes)} active={s.section === sec.id} onActivate={() => s.setSection(sec.id)} />
        ))}
        header={<SectionHeader title={header.title} body={header.body(s)} />}
        list={s.section === 'large' ? <FileRows rows={s.large} downloads={false} />
          : s.section === 'downloads' ? <FileRows rows={s.downloads} downloads />
          : s.section === 'duplicates' ? <Duplicates /> : <Similar />}
      />
      <DeleteDialog open={asking} onClose={() => setAsking(false)} />
    </ModuleScreen>
  );
}

// ---- working and done ----

function Working() {
  return (
    <BusyScreen module="clutter" title={TITLE} label="Removing" eyebrow="Removing clutter" heading="Removing"
      blurb="Your files are held in Recovery, so Undo in My Activity can put anything back." />
  );
}

function Done() {
  const s = useClutter();
  const tx = s.outcome?.tx;
  const removed = tx?.bytesRemoved ?? 0, held = tx?.bytesHeld ?? 0;
  // After Undo nothing is held: the figure is what was put back.
  const restored = (tx?.items ?? []).filter((i) => i.outcome === 'restored');
  const putBack = removed === 0 && held === 0 && restored.length > 0;
  const blurb = putBack
    ? `put back — ${formatCountNoun(restored.length, 'file')} back where ${restored.length === 1 ? 'it was' : 'they were'}, out of Recovery.`
    : removed > 0
      ? `cleaned — ${formatBytes(removed)} removed for good, which cannot be undone${held > 0 ? `, and ${formatBytes(held)} moved to Recovery` : ''}.`
      : 'moved to Recovery, so Undo puts every file back where it was. It is not free space until Recovery is emptied.';
  const eyebrow = putBack ? 'Put back' : removed > 0 ? 'Deleted permanently' : 'Moved into Recovery';
  const title = putBack ? restored.reduce((t, i) => t + i.bytesDone, 0) : removed + held;
  const txs = useMemo(() => (tx ? [tx] : []), [tx]);
  return (
    <DoneScreen module="clutter" title={TITLE} onDone={s.reset}>
        <TitleBlock focus eyebrow={eyebrow} title={formatBytes(title)} blurb={blurb} />
        <CleanupSummary txs={txs} onChange={(changed) => changed[0] && s.setOutcome(changed[0])} />
        <LinkButton label="Review what is left" onClick={() => s.review()} />
    </DoneScreen>
  );
}

export function ClutterScreen() {
  const phase = useClutter((s) => s.phase);
  switch (phase) {
    case 'intro': return <Intro />;
    case 'scanning': return <Scanning />;
    case 'results': return <Results />;
    case 'review': return <Review />;
    case 'working': return <Working />;
    case 'done': return <Done />;
  }
}
