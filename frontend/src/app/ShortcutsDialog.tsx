// The list of keyboard shortcuts, opened with "?" or from the Help menu.
import { useEffect, useState } from 'react';
import { OPEN_SHORTCUTS } from '../window/commands';
import { SHORTCUT_GROUPS, keyText } from '../window/keymap';
import { Dialog } from '../ui/overlays';

export function ShortcutsDialog() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const onOpen = () => setOpen(true);
    window.addEventListener(OPEN_SHORTCUTS, onOpen);
    return () => window.removeEventListener(OPEN_SHORTCUTS, onOpen);
  }, []);
  return (
    <Dialog open={open} onClose={() => setOpen(false)} title="Keyboard shortcuts" width={600}
      footer={<button type="button" className="button button--primary" data-autofocus onClick={() => setOpen(false)}>Done</button>}>
      <div className="shortcuts">
        {SHORTCUT_GROUPS.map((group) => (
          <section key={group.title} className="shortcuts__group">
            <h3 className="shortcuts__title">{group.title}</h3>
            <dl className="shortcuts__rows">
              {group.rows.map(([keys, description]) => (
                <div key={description} className="shortcuts__row">
                  <dt>{description}</dt>
                  <dd><kbd className="keycap">{keyText(keys)}</kbd></dd>
                </div>
              ))}
            </dl>
          </section>
        ))}
      </div>
    </Dialog>
  );
}
