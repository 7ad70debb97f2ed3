// Stand-in screens for modules and tool pages whose own screens come later; navigation to them works.
import type { ReactNode } from 'react';
import { Hourglass } from 'lucide-react';
import { AreaBoundary } from '../../ui/AreaBoundary';
import { IntroScreen, ModuleScreen } from '../../ui/ModuleScreen';
import { setTab } from '../../app/view';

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
