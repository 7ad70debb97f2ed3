// Stand-in screens for modules and tool pages whose own screens come later; navigation to them works.
import type { ReactNode } from 'react';
import { Hourglass } from 'lucide-react';
import { formatBytes, formatCount, formatCountNoun, homeRelative, middleEllipsis } from '../../format';
import { AreaBoundary } from '../../app/AreaBoundary';
import { useScan } from '../../app/page';
import { CommandButton, HeroLayout, IntroScreen, ModuleScreen, TitleBlock } from '../../app/shell/ModuleScreen';
import { ByteFigure } from '../../app/review/kit';
import { scanFraction } from '../scan/store';
import { setTab } from '../../app/view';
import { ExplainSystemDataButton } from '../system_data/SystemDataDialog';

export const COMING_TEXT = 'This screen is coming in a later update of Quindle.';

function ComingNote({ children }: { children?: ReactNode }) {
  return (
    <div className="coming-note" role="note">
      <Hourglass size={16} aria-hidden="true" />
      <span>{children ?? COMING_TEXT}</span>
    </div>
  );
}

export function ComingModule({ module }: { module: string }) {
  return <IntroScreen module={module} onScan={() => {}} disabled extra={<ComingNote />} />;
}

export function ToolPage({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <ModuleScreen title={title} onStartOver={() => setTab('tools')} startOverLabel="My Tools">
      <div className="tool-page glass">
        <AreaBoundary area={title.toLowerCase()}>
          {children ?? (
            <div className="tool-page__coming">
              <h2 className="tool-page__title">{title}</h2>
              <ComingNote />
            </div>
          )}
        </AreaBoundary>
      </div>
    </ModuleScreen>
  );
}

const placeOf = (kind: string | undefined): string =>
  kind === 'entireMac' ? 'your disk' : kind === 'home' ? 'your home folder' : 'the folder';

// Divuv Uzuv until its map arrives: the intro starts a scan, the scanning page follows it, and a
// finished scan is summed up with word that the map views are coming.
export function SpaceLensStandIn() {
  const status = useScan((s) => s.status);
  const progress = useScan((s) => s.progress);
  const estimate = useScan((s) => s.estimate);
  const target = useScan((s) => s.target);
  const summary = useScan((s) => s.summary);
  if (status === 'scanning') {
    const fraction = scanFraction(progress, estimate);
    return (
      <ModuleScreen title="Divuv Uzuv"
        action={<CommandButton label="Stop" ariaLabel="Stop scanning" progress={fraction ?? true}
          onClick={() => void useScan.getState().cancel()} />}>
        <HeroLayout module="spacelens" busy>
          <TitleBlock eyebrow={`Mapping ${placeOf(target?.kind)}`}
            title={<ByteFigure value={progress?.bytes ?? 0} animate={false} />}
            blurb={
              <>
                <span>{`${formatCount(progress?.files ?? 0)} files in ${formatCount(progress?.dirs ?? 0)} folders so far.`}</span>
                {progress?.current && <span className="title-block__path">{middleEllipsis(homeRelative(progress.current), 60)}</span>}
              </>
            } />
        </HeroLayout>
      </ModuleScreen>
    );
  }
  const extra = (
    <>
      {summary && (status === 'ready' || status === 'restored') && (
        <div className="scan-summary glass">
          <div className="scan-summary__name">{summary.rootName}</div>
          <div className="scan-summary__figures">
            {`${formatBytes(summary.bytes)} · ${formatCountNoun(summary.files, 'file')} · ${formatCountNoun(summary.dirs, 'folder')}`}
          </div>
        </div>
      )}
      <ComingNote>The map views of Divuv Uzuv are coming in a later update of Quindle.</ComingNote>
      <ExplainSystemDataButton />
    </>
  );
  return (
    <IntroScreen module="spacelens" extra={extra}
      onScan={() => void useScan.getState().start({ kind: 'entireMac' }, undefined, { stay: true })} />
  );
}
