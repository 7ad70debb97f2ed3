// The menu-bar popover until its health panel arrives: free space, and the way to the main window.
import { useQuery } from '@tanstack/react-query';
import { formatBytes } from '../../format';
import { Mark } from '../../assets/Mark';
import { client } from '../../app/page';
import { cssVars } from '../../app/css_vars';
import { startupVolume } from '../scan/store';

export function MenuBarPopover() {
  const { data } = useQuery({ queryKey: ['volumes_list'], queryFn: () => client.volumesList(), refetchInterval: 15_000 });
  const volume = startupVolume(data);
  const share = volume && volume.total > 0 ? volume.free / volume.total : 1;
  const act = (action: string) => void client.menuBarAction(action).catch(() => {});
  return (
    <div className="popover">
      <header className="popover__head">
        <Mark size={22} />
        <span className="popover__name">Quindle</span>
      </header>
      <section className="popover__tile">
        <div className="popover__label">{volume?.name ?? 'Startup disk'}</div>
        <div className="popover__figure">{volume ? `${formatBytes(volume.free)} free` : '—'}</div>
        <div className="disk-meter__bar"><div className="disk-meter__fill" style={cssVars({ '--used': 1 - share })} /></div>
      </section>
      <footer className="popover__foot">
        <button type="button" className="button button--small" onClick={() => act('quit')}>Quit</button>
        <button type="button" className="button button--small" onClick={() => act('settings')}>Settings</button>
        <button type="button" className="button button--small button--primary" onClick={() => act('open')}>Open Quindle</button>
      </footer>
    </div>
  );
}
