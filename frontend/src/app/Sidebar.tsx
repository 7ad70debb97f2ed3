// The main window's sidebar: wordmark, disk meter, the module groups and Settings.
import { formatBytes } from '../format';
import { Mark } from '../assets/Mark';
import { startupVolume } from '../window/scan';
import { openSettings } from './actions';
import { cssVars } from '../ui/css_vars';
import { onDragRegion } from '../ui/drag';
import { useNewFindings } from '../window/findings';
import { Icon } from '../ui/icons';
import { keyText } from '../window/keymap';
import { MODULES, SECTIONS, SIDEBAR_GROUPS, moduleOfTab, sectionKey } from '../ui/modules';
import { useView } from '../window/view';
import { useVolumes } from '../window/volumes';
import { divideDisk, keptText, shareOf } from '../window/disk';

export function Wordmark() {
  return (
    <div className="wordmark" onPointerDown={onDragRegion}>
      <Mark size={30} className="wordmark__mark" />
      <span className="wordmark__name">Quindle</span>
    </div>
  );
}

export function DiskMeter() {
  const { data } = useVolumes();
  const volume = startupVolume(data);
  if (!volume) return <div className="disk-meter disk-meter--empty" aria-hidden="true" />;
  const disk = divideDisk(volume);
  const low = disk.total > 0 && shareOf(disk, 'free') < 0.1;
  const kept = keptText(disk);
  return (
    <div className={`disk-meter${low ? ' is-low' : ''}`} role="group"
      aria-label={`${volume.name}: ${formatBytes(volume.free)} free`}>
      <div className="disk-meter__head">
        <Icon name="disk" size={14} />
        <span className="disk-meter__name">{volume.name}</span>
      </div>
      <div className="disk-meter__bar">
        <div className="disk-meter__fill" style={cssVars({ '--used': shareOf(disk, 'used') })} />
        <div className="disk-meter__kept" style={cssVars({ '--kept': shareOf(disk, 'kept') })} />
      </div>
      <div className="disk-meter__figures">
        <span className="disk-meter__free">{`${formatBytes(disk.free)} free`}</span>
        <span className="disk-meter__total">{`of ${formatBytes(disk.total)}`}</span>
      </div>
      {kept && <div className="disk-meter__kept-text">{kept}</div>}
    </div>
  );
}

export function Sidebar() {
  const tab = useView((s) => s.tab);
  const setTab = useView((s) => s.setTab);
  const flags = useNewFindings((s) => s.flags);
  const current = moduleOfTab(tab);
  return (
    <nav className="sidebar" aria-label="Sections" onPointerDown={onDragRegion}>
      <Wordmark />
      <DiskMeter />
      <div className="sidebar__groups">
        {SIDEBAR_GROUPS.map((group) => (
          <div key={group.label} className="sidebar__group">
            <div className="sidebar__label">{group.label}</div>
            {group.modules.map((id) => {
              const isCurrent = id === current;
              const dot = flags[id] && !isCurrent;
              return (
                <button key={id} type="button" data-module={id}
                  className={`sidebar__item${isCurrent ? ' is-current' : ''}`}
                  aria-current={isCurrent ? 'page' : undefined}
                  aria-description={dot ? 'Has new findings' : undefined}
                  onClick={() => setTab(id)}>
                  <span className="sidebar__bead"><Icon name={MODULES[id].rail} size={16} /></span>
                  <span className="sidebar__text">{MODULES[id].label}</span>
                  {dot ? <span className="sidebar__dot" aria-hidden="true" />
                    : <kbd className="keycap">{keyText(sectionKey(SECTIONS.indexOf(id)))}</kbd>}
                </button>
              );
            })}
          </div>
        ))}
      </div>
      <div className="sidebar__foot">
        <button type="button" className="sidebar__item sidebar__settings" onClick={() => void openSettings()}>
          <span className="sidebar__bead"><Icon name="settings" size={16} /></span>
          <span className="sidebar__text">Settings</span>
          <kbd className="keycap">{keyText('⌘,')}</kbd>
        </button>
      </div>
    </nav>
  );
}
