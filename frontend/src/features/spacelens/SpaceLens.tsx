// The Divuv Uzuv tab: the scanning page, the map, or the intro; and the map's shell of panels.
import { useDeferredValue, useEffect } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { AreaBoundary } from '../../ui/AreaBoundary';
import { useScan } from '../../window/page';
import { ModuleScreen } from '../../ui/ModuleScreen';
import { Icon } from '../../ui/icons';
import { useView } from '../../window/view';
import { MapNotices, ScanIntro, ScanningPage } from '../scan/ScanEntry';
import { entryScreen } from '../../window/scan_intro';
import { useIntro } from '../../window/scan_intro';
import { askSliceOnDone, dropSuperseded, useTreeRevision } from './queries';
import { dropSpareWorker, keepSpareWorker } from './layout_workers';
import { HoverCard, Legend, MapHeader, MapToolbar } from './Toolbar';
import { ViewOf } from './views';
import { Breadcrumbs } from './Breadcrumbs';
import { FolderList } from './FolderList';
import { NameFilter } from './NameFilter';
import { Inspector } from './DetailsPane';
import { registerStager } from '../../window/entries';
import { StagingFooter } from '../staging/StagingFooter';
import type { StagingSource } from '../staging/store';
import { useStaging } from '../staging/use_staging';
import './spacelens.css';
import { ExplainSystemDataButton } from '../system_data/SystemDataDialog';

// The frame's own staging actions (the Delete key on a selection) go to the tray.
registerStager((item) => void useStaging.getState().stage([{ ...item, source: item.source as StagingSource }]));

export function SpaceLensTab() {
  const status = useScan((s) => s.status);
  const hasSummary = useScan((s) => s.summary !== null);
  const intro = useIntro((s) => s.intro);
  const generation = useScan((s) => s.generation);
  const stopped = useIntro((s) => s.stopped === generation);
  const queries = useQueryClient();
  useEffect(() => askSliceOnDone(queries), [queries]);
  // A scan that starts while a stopped one still winds down says "scanning" too: its number tells them apart. The
  // intro itself is left by the page's own watch of the scan (leaveIntroOnScanStart), loaded or not.
  useEffect(() => {
    if (status === 'scanning' && useIntro.getState().stopped !== generation) keepSpareWorker();
  }, [status, generation]);
  useEffect(() => dropSpareWorker, []);
  // The map's whole screen renders in slices after the store's update, so it never takes one task; until it is
  // ready the screen before it stays. The scanning page comes at once, however short the scan.
  const now = entryScreen(status, intro, hasSummary, stopped);
  const later = useDeferredValue(now);
  const screen = now === 'scanning' ? now : later;
  if (screen === 'scanning') return <ScanningPage />;
  if (screen === 'map') return <SpaceLensMap />;
  return <ScanIntro />;
}

function SpaceLensMap() {
  const view = useView((s) => s.view);
  const inspectorOpen = useView((s) => s.inspectorOpen);
  const scanId = useScan((s) => s.summary?.scanId ?? null);
  const revision = useTreeRevision((s) => s.revision);
  const queries = useQueryClient();
  useEffect(() => dropSuperseded(queries, scanId, revision), [queries, scanId, revision]);
  const trailing = (
    <>
      <ExplainSystemDataButton />
      <NameFilter />
      <button type="button" className={`icon-button${inspectorOpen ? ' is-pressed' : ''}`} aria-label="Toggle inspector"
        aria-pressed={inspectorOpen} onClick={() => useView.getState().toggleInspector()}>
        <Icon name="layout-dashboard" size={16} />
      </button>
    </>
  );
  return (
    <ModuleScreen title="Divuv Uzuv" className="lens" onStartOver={() => useIntro.getState().setIntro(true)} trailing={trailing}>
      <div className="lens__body">
        <Breadcrumbs />
        <div className="lens__panels">
          <aside className="lens__folders glass">
            <AreaBoundary area="the folder list"><FolderList /></AreaBoundary>
          </aside>
          <section className="lens__column glass">
            <AreaBoundary area="this view">
              <MapNotices />
              <MapHeader />
              <MapToolbar />
              <div className="lens__area">
                <ViewOf key={view} view={view} />
                <HoverCard />
              </div>
              <Legend />
            </AreaBoundary>
          </section>
          {inspectorOpen && (
            <aside className="lens__inspector glass">
              <AreaBoundary area="the inspector"><Inspector /></AreaBoundary>
            </aside>
          )}
        </div>
        <StagingFooter />
      </div>
    </ModuleScreen>
  );
}
