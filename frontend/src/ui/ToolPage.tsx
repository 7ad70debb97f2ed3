// The frame of a My Tools page: the module screen with its way back to My Tools (`onBack`), the page's panel and
// its error boundary.
import type { ReactNode } from 'react';
import { AreaBoundary } from './AreaBoundary';
import { ModuleScreen } from './ModuleScreen';

export function ToolPage({ title, onBack, children }: { title: string; onBack: () => void; children: ReactNode }) {
  return (
    <ModuleScreen title={title} onStartOver={onBack} startOverLabel="My Tools">
      <div className="tool-page glass">
        <AreaBoundary area={title.toLowerCase()}>{children}</AreaBoundary>
      </div>
    </ModuleScreen>
  );
}
