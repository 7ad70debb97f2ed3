// The window's one My Activity store, bound to the client, the notices and the tree's revision.
import { client } from '../../window/page';
import { showNotice } from '../../window/notices';
import { threatsPutBack } from '../../window/threats';
import { treeChanged } from '../staging/callers';
import { createActivityStore } from './store';

// After the next frame is painted: the animation frame comes before the paint, the task after it. A hidden
// window paints no frames, so a quarter second at most.
const painted = () => new Promise<void>((resolve) => {
  const latest = setTimeout(resolve, 250);
  requestAnimationFrame(() => setTimeout(() => {
    clearTimeout(latest);
    resolve();
  }, 0));
});

export const useActivity = createActivityStore({ client, showNotice, treeChanged, painted, undone: threatsPutBack });
