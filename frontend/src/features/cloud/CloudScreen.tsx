// Cloud Cleanup: how much of each cloud folder is on this computer, and releasing local iCloud Drive copies.
import { formatAge, formatBytes, formatCount } from '../../format';
import { revealPath } from '../../ipc';
import type { CloudFolder } from '../../ipc/types';
import { ByteFigure, EmptyState, LinkButton, ReviewLayout, SelectionSummary, SidebarRow, StepList, TriStateCheck } from '../../ui/review/kit';
import { triState } from '../../ui/review/rules';
import { BusyScreen, CommandButton, DoneScreen, HeroLayout, IntroScreen, ModuleScreen, TitleBlock } from '../../ui/ModuleScreen';
import { Icon } from '../../ui/icons';
import { FILE_MANAGER, showInFileManager } from '../../ui/file_manager';
import { PROVIDER_ICON, providerText, relativeTo, selectionNote } from './rows';
import { releaseSelected, useCloudCleanup } from './use_cloud';
import '../monitor/system.css';

const TITLE = 'Cloud Cleanup';
const NOTHING_RELEASABLE = 'None of these folders can leave a file in the cloud only from here; choose what each keeps on this computer in its own program, where one runs.';

function pickedBytes(providers: readonly CloudFolder[], selected: ReadonlySet<string>): number {
  return providers.flatMap((p) => p.largest).filter((f) => selected.has(f.path)).reduce((s, f) => s + f.bytes, 0);
}

function Review({ providers }: { providers: CloudFolder[] }) {
  const { selected, section, error, toggle, setSection, back } = useCloudCleanup();
  const focus = providers.find((p) => p.root === section) ?? providers[0];
  const count = providers.flatMap((p) => p.largest).filter((f) => selected.has(f.path)).length;
  // With no file that can be ticked, the button could never act: the note says why instead.
  const releasable = providers.some((p) => p.evictable && p.largest.length > 0);
  return (
    <ModuleScreen title={TITLE} onStartOver={back} startOverLabel="Back"
      action={!releasable ? (
        <div className="review-action">
          <span className="review-action__note">{NOTHING_RELEASABLE}</span>
        </div>
      ) : (
        <div className="review-action">
          <SelectionSummary count={count} selectedBytes={pickedBytes(providers, selected)} noun="file" />
          <CommandButton label="Remove Local Copies" disabled={count === 0} onClick={() => void releaseSelected()} />
          <span className="review-action__note">{error ?? `Removes the copy on this computer only. Nothing is deleted from the cloud; the files stay in ${FILE_MANAGER} and download again when opened.`}</span>
        </div>
      )}>
      <ReviewLayout
        sidebar={providers.map((p) => {
          const paths = p.largest.map((f) => f.path);
          return (
            <SidebarRow key={p.root} icon={PROVIDER_ICON[p.id]} label={p.name} active={p === focus} onActivate={() => setSection(p.root)}
              hint={`${formatCount(p.localFiles)} downloaded · ${formatCount(p.cloudFiles)} in the cloud`} value={formatBytes(p.localBytes)}
              check={<TriStateCheck label={`Select ${p.name}`} disabled={!p.evictable || paths.length === 0}
                state={triState(paths.filter((x) => selected.has(x)).length, paths.length)} onChange={(on) => toggle(paths, on)} />} />
          );
        })}
        header={focus && (
          <div className="section-header">
            <span className="icon-bead icon-bead--large"><Icon name={PROVIDER_ICON[focus.id]} size={20} /></span>
            <div className="section-header__text">
              <h2 className="section-header__title">{focus.name} · {formatBytes(focus.localBytes)}</h2>
              <p className="section-header__body">{providerText(focus)}</p>
            </div>
          </div>
        )}
        list={!focus || focus.largest.length === 0 ? (
          <EmptyState title="Nothing downloaded" body="Every file here already lives in the cloud only." />
        ) : (
          <ul className="snap-list">
            {focus.largest.map((f) => {
              const rel = relativeTo(focus.root, f.path);
              const slash = rel.lastIndexOf('/');
              return (
                <li key={f.path} className="file-row" onClick={() => focus.evictable && toggle([f.path], !selected.has(f.path))}>
                  <TriStateCheck label={`Select ${rel}`} disabled={!focus.evictable} state={selected.has(f.path) ? 'checked' : 'unchecked'}
                    onChange={(on) => toggle([f.path], on)} />
                  <Icon name="file-text" size={16} />
                  <span>
                    {rel.slice(slash + 1)}
                    <span className="file-row__sub">{`${slash > 0 ? `${rel.slice(0, slash)} · ` : ''}modified ${formatAge(f.modified).toLowerCase()}`}</span>
                  </span>
                  <button type="button" className="button button--small file-row__reveal" aria-label={showInFileManager(rel)}
                    onClick={(e) => {
                      e.stopPropagation();
                      void revealPath(f.path);
                    }}>Show</button>
                  <span className="proc-row__num">{formatBytes(f.bytes)}</span>
                </li>
              );
            })}
          </ul>
        )} />
    </ModuleScreen>
  );
}

export function CloudScreen() {
  const { phase, data, selected, error, outcome, scan, review, reset } = useCloudCleanup();
  const providers = data ?? [];
  if (phase === 'intro')
    return <IntroScreen module="cloud" onScan={() => void scan()} extra={error && <p className="alert" role="alert">{error}</p>} />;
  if (phase === 'scanning')
    return (
      <BusyScreen module="cloud" title={TITLE} label="Scan" ariaLabel="Scanning" eyebrow="Looking at your clouds"
        heading="Measuring downloaded copies"
        blurb="Only files already on this computer are counted. Files that live in the cloud only take no space here." />
    );
  if (phase === 'review') return <Review providers={providers} />;
  if (phase === 'working')
    return (
      <BusyScreen module="cloud" title={TITLE} label="Remove Local Copies" eyebrow="Releasing downloads"
        heading="Keeping them in the cloud" blurb={`Each file stays in ${FILE_MANAGER} and downloads again when you open it.`} />
    );
  if (phase === 'done' && outcome)
    return (
      <DoneScreen module="cloud" title={TITLE} onDone={reset}>
          <TitleBlock focus eyebrow={`${formatCount(outcome.released)} ${outcome.released === 1 ? 'local copy' : 'local copies'} removed · still in the cloud`}
            title={<ByteFigure value={outcome.bytes} />}
            blurb={outcome.failed[0] ?? 'freed on this computer, measured before and after. Nothing was deleted from the cloud; open any of them and it downloads again.'} />
          <LinkButton label="Review what is still downloaded" onClick={() => review()} />
      </DoneScreen>
    );
  if (providers.length === 0)
    return (
      <DoneScreen module="cloud" title={TITLE} onDone={reset}>
          <TitleBlock eyebrow="Scan complete" title="No cloud folders here" blurb="iCloud Drive, Google Drive, Dropbox and OneDrive keep nothing on this computer." />
      </DoneScreen>
    );
  const local = providers.reduce((s, p) => s + p.localBytes, 0);
  const cloud = providers.reduce((s, p) => s + p.cloudBytes, 0);
  const picked = pickedBytes(providers, selected);
  return (
    <ModuleScreen title={TITLE} onStartOver={reset}
      action={selected.size > 0 ? <CommandButton label="Remove Local Copies" onClick={() => void releaseSelected()} />
        : <CommandButton label="Review" onClick={() => review()} />}>
      <HeroLayout module="cloud" glyph="check">
        <TitleBlock eyebrow="Scan complete" title={<ByteFigure value={local} />}
          blurb={`downloaded to this computer from your clouds, beside ${formatBytes(cloud)} that lives in the cloud only. ` +
            selectionNote(providers, selected, formatBytes(picked), Date.now() / 1000)} />
        <StepList steps={providers.map((p) => ({ key: p.root, label: p.name, icon: PROVIDER_ICON[p.id], value: formatBytes(p.localBytes), state: 'done' as const }))} />
        <LinkButton label="Review Details" onClick={() => review()} />
      </HeroLayout>
    </ModuleScreen>
  );
}
