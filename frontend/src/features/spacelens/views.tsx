// The component of each view of the catalogue.
import type { ViewId } from '../../window/view';
import { CanvasMap } from './CanvasMap';
import { ROW_HEIGHT } from './layout';
import { bubblesPainter, flamePainter, sunburstPainter, treemapPainter } from './painters';
import { MindMap } from './MindMap';
import { FoldersView } from './FoldersView';
import { TopSizes } from './TopSizes';
import { AgeMap } from './AgeMap';
import { Outline } from './Outline';

export function ViewOf({ view }: { view: ViewId }) {
  switch (view) {
    case 'treemap': return <CanvasMap view="treemap" painter={treemapPainter} />;
    case 'sunburst': return <CanvasMap view="sunburst" painter={sunburstPainter} />;
    case 'flame': return <CanvasMap view="flame" painter={flamePainter} rowHeight={ROW_HEIGHT} scrolls />;
    case 'bubbles': return <CanvasMap view="bubbles" painter={bubblesPainter} />;
    case 'mindmap': return <MindMap />;
    case 'folders': return <FoldersView />;
    case 'topsizes': return <TopSizes />;
    case 'agemap': return <AgeMap />;
    case 'outline': return <Outline />;
  }
}
