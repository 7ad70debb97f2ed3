// The drawn illustrations (frontend/art/), rendered by the build as WebP, and which one each module shows.
import agents from '../../art/agents.svg?webp';
import applications from '../../art/applications.svg?webp';
import claude from '../../art/claude.svg?webp';
import deep from '../../art/deep.svg?webp';
import duplicates from '../../art/duplicates.svg?webp';
import explore from '../../art/explore.svg?webp';
import home from '../../art/home.svg?webp';
import junk from '../../art/junk.svg?webp';
import monitor from '../../art/monitor.svg?webp';
import quick from '../../art/quick.svg?webp';
import safari from '../../art/safari.svg?webp';
import security from '../../art/security.svg?webp';
import snapshots from '../../art/snapshots.svg?webp';
import storage from '../../art/storage.svg?webp';
import threats from '../../art/threats.svg?webp';

export const ILLUSTRATIONS = {
  agents, applications, claude, deep, duplicates, explore, home, junk, monitor, quick, safari, security, snapshots,
  storage, threats,
} as const;
export type IllustrationName = keyof typeof ILLUSTRATIONS;

// A module's own picture on its intro and its empty and done states.
const MODULE_ART: Readonly<Record<string, IllustrationName>> = {
  smartcare: 'home', cleanup: 'junk', protection: 'security', performance: 'monitor', applications: 'applications',
  clutter: 'duplicates', spacelens: 'explore', cloud: 'storage', activity: 'snapshots', tools: 'agents',
};
export const moduleArt = (module: string | null | undefined): IllustrationName | null =>
  (module && Object.hasOwn(MODULE_ART, module) ? MODULE_ART[module] : null);

// Decoration only: the screen's own words say what it is, so the picture has no text alternative.
export function Illustration({ name, size, className }: { name: IllustrationName; size: number; className?: string }) {
  return (
    <img className={`illustration${className ? ` ${className}` : ''}`} src={ILLUSTRATIONS[name]} width={size}
      height={size} alt="" draggable={false} data-art={name} />
  );
}
