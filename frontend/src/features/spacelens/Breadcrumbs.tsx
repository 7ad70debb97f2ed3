// Where the current root lies: Back, Up one folder, and the crumbs from the scan's root down.
import { Fragment } from 'react';
import { ArrowLeft, ArrowUp, ChevronRight } from 'lucide-react';
import { useView } from '../../window/view';
import { useAncestors } from './queries';

export function Breadcrumbs() {
  const rootId = useView((s) => s.rootId);
  const canGoBack = useView((s) => s.history.length > 0);
  const { data: ancestors = [] } = useAncestors(rootId);
  const up = ancestors.length >= 2 ? ancestors[ancestors.length - 2] : null;
  return (
    <div className="lens-crumbs">
      <button type="button" className="icon-button" aria-label="Back" title="Back" disabled={!canGoBack}
        onClick={() => useView.getState().back()}>
        <ArrowLeft size={16} aria-hidden="true" />
      </button>
      <button type="button" className="icon-button" aria-label="Up one folder" title="Up one folder" disabled={!up}
        onClick={() => up && useView.getState().setRoot(up.id)}>
        <ArrowUp size={16} aria-hidden="true" />
      </button>
      <nav aria-label="Location" className="lens-crumbs__trail">
        {ancestors.map((row, i) => {
          const last = i === ancestors.length - 1;
          return (
            <Fragment key={row.id}>
              {i > 0 && <ChevronRight size={13} className="lens-crumbs__sep" aria-hidden="true" />}
              <button type="button" className={`lens-crumbs__crumb${last ? ' is-current' : ''}`} aria-current={last ? 'page' : undefined}
                title={row.path} onClick={() => useView.getState().setRoot(row.id)}>
                {row.name}
              </button>
            </Fragment>
          );
        })}
      </nav>
    </div>
  );
}
