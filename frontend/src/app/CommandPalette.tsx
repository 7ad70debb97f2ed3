// The command palette: folder matches of the current scan above the app's commands.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Folder, Search } from 'lucide-react';
import { formatBytes, homeRelative } from '../format';
import { useHome } from '../window/home';
import { useSettings } from '../settings';
import { runCommand } from './actions';
import { OPEN_PALETTE } from '../window/commands';
import { keyText } from '../window/keymap';
import { usePresence } from '../ui/motion';
import { client, useScan, useUpdateAddress } from '../window/page';
import { useTreeRevision } from '../features/spacelens/query_keys';
import {
  filterCommands, paletteCommands, stepHighlight, visibleMatches, wantsFolderSearch,
} from './palette_rows';
import { useSelection, useView } from '../window/view';

interface Row {
  id: string;
  label: string;
  hint?: string;
  sub?: string;
  folder?: boolean;
  run(): void;
}

export function CommandPalette() {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const { mounted, shown } = usePresence(open, 160);

  useEffect(() => {
    const onOpen = () => {
      setQuery('');
      setHighlight(0);
      setOpen(true);
    };
    window.addEventListener(OPEN_PALETTE, onOpen);
    return () => window.removeEventListener(OPEN_PALETTE, onOpen);
  }, []);
  useEffect(() => {
    if (open && mounted) input.current?.focus();
  }, [open, mounted]);

  const recent = useScan((s) => s.recent);
  const status = useScan((s) => s.status);
  const summary = useScan((s) => s.summary);
  const resolvedTheme = useSettings((s) => s.resolvedTheme);
  const showHidden = useSettings((s) => s.showHidden);
  const searching = open && wantsFolderSearch(query, summary !== null);
  const term = query.trim();
  const revision = useTreeRevision((s) => s.revision);
  const { data: found } = useQuery({
    queryKey: ['find', summary?.scanId, revision, term, 8],
    queryFn: () => client.find(term, 8),
    enabled: searching,
  });

  const home = useHome((s) => s.home);
  const canUpdate = useUpdateAddress();
  const rows: Row[] = useMemo(() => {
    const commands = filterCommands(paletteCommands({
      recentLabel: recent[0]?.label ?? null, scanning: status === 'scanning', resolvedTheme, canUpdate: canUpdate === true,
    }), query).map((entry) => ({ id: entry.id, label: entry.label, hint: entry.hint, run: () => runCommand(entry.command) }));
    const folders: Row[] = searching && found && summary
      ? visibleMatches(found, summary.rootPath, showHidden).map((row) => ({
        id: `node-${row.id}`, label: row.name, hint: formatBytes(row.alloc), folder: true,
        sub: homeRelative(row.path, home),
        run: () => {
          useSelection.getState().select(row.id);
          if (row.hasChildren) useView.getState().setRoot(row.id);
        },
      }))
      : [];
    return [...folders, ...commands];
  }, [query, recent, status, resolvedTheme, canUpdate, searching, found, summary, showHidden, home]);

  useEffect(() => setHighlight(0), [query]);
  const close = () => setOpen(false);
  const run = (row: Row | undefined) => {
    if (!row) return;
    close();
    row.run();
  };
  if (!mounted) return null;
  return (
    <div className={`overlay overlay--palette${shown ? ' is-shown' : ''}`}>
      <div className="overlay__scrim" onClick={close} />
      <div className="palette glass" role="dialog" aria-label="Go to anything">
        <div className="palette__field">
          <Search size={18} aria-hidden="true" />
          <input ref={input} className="palette__input" value={query} aria-label="Go to anything"
            placeholder="Go to a folder, or run a command" role="combobox" aria-expanded="true"
            aria-controls="palette-rows" aria-activedescendant={rows[highlight] ? `palette-${rows[highlight].id}` : undefined}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
                e.preventDefault();
                setHighlight((h) => stepHighlight(h, e.key === 'ArrowDown' ? 1 : -1, rows.length));
              } else if (e.key === 'Enter') {
                e.preventDefault();
                run(rows[highlight]);
              } else if (e.key === 'Escape') {
                e.preventDefault();
                e.stopPropagation();
                close();
              }
            }} />
        </div>
        <ul id="palette-rows" className="palette__rows" role="listbox" aria-label="Results">
          {rows.length === 0 && <li className="palette__empty">No matches.</li>}
          {rows.map((row, index) => (
            <li key={row.id} id={`palette-${row.id}`} role="option" aria-selected={index === highlight}
              className={`palette__row${index === highlight ? ' is-highlighted' : ''}`}
              onPointerMove={() => index !== highlight && setHighlight(index)}
              onClick={() => run(row)}>
              {row.folder && <Folder size={16} className="palette__row-icon" aria-hidden="true" />}
              <span className="palette__row-text">
                <span className="palette__row-label">{row.label}</span>
                {row.sub && <span className="palette__row-sub">{row.sub}</span>}
              </span>
              {row.hint && <kbd className="keycap">{row.folder ? row.hint : keyText(row.hint)}</kbd>}
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
