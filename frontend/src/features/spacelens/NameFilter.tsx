// The name filter in the map's header: matches and their ancestors stay bright in the maps.
import { useEffect, useRef, useState } from 'react';
import { Search } from 'lucide-react';
import { client } from '../../window/page';
import { FOCUS_FILTER } from '../../window/commands';
import { keyText } from '../../window/keymap';
import { ariaModifier } from '../../ui/key_text';
import { useView } from '../../window/view';
import { createNameFilter } from './name_filter';

export function NameFilter() {
  const stored = useView((s) => s.filter);
  const [text, setText] = useState(stored);
  const field = useRef<HTMLInputElement>(null);
  const driver = useRef<ReturnType<typeof createNameFilter> | null>(null);
  driver.current ??= createNameFilter({
    findIds: (q) => client.findIds(q),
    current: () => useView.getState().filter,
    apply: (t, ids) => useView.getState().setFilter(t, ids),
  });
  useEffect(() => () => driver.current?.dispose(), []);
  useEffect(() => {
    setText(stored);
    driver.current?.follow(stored);
  }, [stored]);
  useEffect(() => {
    const focus = () => field.current?.focus();
    window.addEventListener(FOCUS_FILTER, focus);
    return () => window.removeEventListener(FOCUS_FILTER, focus);
  }, []);
  return (
    <label className="name-filter" data-no-drag="">
      <Search size={14} aria-hidden="true" />
      <input ref={field} type="search" value={text} placeholder="Filter" aria-label="Filter by name" aria-keyshortcuts={`${ariaModifier()}+F`}
        onChange={(e) => {
          setText(e.target.value);
          driver.current?.edit(e.target.value);
        }} />
      <kbd className="name-filter__key">{keyText('⌘F')}</kbd>
    </label>
  );
}
