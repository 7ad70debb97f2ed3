// "Mind Map": the largest folders under the root as a radial tree in vector graphics, zoomable and pannable.
import { useEffect, useMemo, useRef, useState } from 'react';
import { formatBytes, middleEllipsis } from '../../format';
import { useScan } from '../../window/page';
import { useSelection, useView } from '../../window/view';
import { viewPalette } from '../../settings';
import { REMAINDER_ID, sliceName } from '../../slice/reader';
import { branchSlots, nodeColour } from './colour';
import { layout } from './layout';
import { MIND, clampZoom, placeLabels, reduceSlice, type Box, type Candidate } from './mindmap';
import { useSlice } from './queries';
import { useAreaSize } from './use_area_size';

const NAME_FONT = '600 12px Inter, system-ui, sans-serif';
const SIZE_FONT = '400 11px Inter, system-ui, sans-serif';
export const MINDMAP_LABEL = 'Largest folders as a radial map';

let measureCtx: CanvasRenderingContext2D | null | undefined;
function textWidth(text: string, font: string): number {
  if (measureCtx === undefined) measureCtx = document.createElement('canvas').getContext('2d');
  if (!measureCtx) return text.length * 7;
  measureCtx.font = font;
  return measureCtx.measureText(text).width;
}

export function MindMap() {
  const rootId = useView((s) => s.rootId);
  const depth = useView((s) => s.depth);
  const mode = useView((s) => s.colorMode);
  const primary = useSelection((s) => s.primary);
  const scannedAt = useScan((s) => s.summary?.scannedAt ?? Date.now() / 1000);
  const { data: answer } = useSlice({ root: rootId, depth: Math.min(depth, 4), maxNodes: MIND.budget });
  const [area, size] = useAreaSize<HTMLDivElement>();
  const svg = useRef<SVGSVGElement>(null);
  const [zoom, setZoom] = useState({ s: 1, dx: 0, dy: 0 });
  const { width: W, height: H } = size;

  const drawing = useMemo(() => {
    if (!answer || W < 2 || H < 2) return null;
    const slice = answer.slice;
    const reduced = reduceSlice(slice);
    const result = layout('mindmap', reduced, { width: W, height: H });
    const sliceRoot = reduced.rows[reduced.rootIndex];
    const slots = branchSlots(slice.count, slice.parents, slice.alloc, sliceRoot);
    const palette = viewPalette();
    const nodes = reduced.rows.map((row, k) => {
      const at = k * 4;
      return {
        k, row, id: slice.ids[row], name: sliceName(slice, row), alloc: slice.alloc[row], depth: slice.depth[row],
        x: result.data[at], y: result.data[at + 1], r: result.data[at + 2], parent: reduced.parents[k],
        colour: nodeColour({ category: slice.category[row], kind: slice.kind[row], mtime: slice.mtime[row], depth: slice.depth[row],
          slot: slots[row], container: true }, mode, palette, scannedAt, true),
      };
    });
    const root = nodes[reduced.rootIndex];
    const candidates: Candidate[] = [];
    const blocking: Box[] = [];
    for (const n of nodes) {
      if (n === root) {
        candidates.push({ key: n.k, box: { left: n.x, top: n.y, right: n.x, bottom: n.y }, priority: 0 });
        const r = MIND.rootRadius + MIND.labelGap;
        blocking.push({ left: n.x - r, top: n.y - r, right: n.x + r, bottom: n.y + r });
        continue;
      }
      const sizeText = `  ${formatBytes(n.alloc)}`;
      const width = textWidth(middleEllipsis(n.name, 18), NAME_FONT) + textWidth(sizeText, SIZE_FONT);
      const top = n.y - n.r - MIND.labelGap - MIND.labelHeight;
      candidates.push({ key: n.k, box: { left: n.x - width / 2, top, right: n.x + width / 2, bottom: top + MIND.labelHeight }, priority: n.alloc });
      if (n.r >= MIND.blockRadius) blocking.push({ left: n.x - n.r, top: n.y - n.r, right: n.x + n.r, bottom: n.y + n.r });
    }
    const placed = placeLabels(candidates, blocking);
    const shown = new Set(nodes.filter((n) => n !== root && placed.has(n.k) && (n.depth === 1 || n.depth === 2)).map((n) => n.k));
    return { nodes, root, shown, palette };
  }, [answer, W, H, mode, scannedAt]);

  useEffect(() => {
    const el = svg.current;
    if (!el) return;
    const onWheel = (event: WheelEvent) => {
      if (event.metaKey || event.ctrlKey) {
        event.preventDefault();
        setZoom((z) => ({ ...z, s: clampZoom(z.s * (1 - event.deltaY / 400)) }));
      } else setZoom((z) => ({ ...z, dx: z.dx - event.deltaX, dy: z.dy - event.deltaY }));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [drawing !== null]);

  const transform = `translate(${W / 2 + zoom.dx},${H / 2 + zoom.dy}) scale(${zoom.s}) translate(${-W / 2},${-H / 2})`;
  return (
    <div className="mind-map" ref={area}>
      {drawing && (
        <svg ref={svg} width={W} height={H} role="img" aria-label={MINDMAP_LABEL} className="mind-map__svg" data-zoom={zoom.s}>
          <g transform={transform}>
            {drawing.nodes.map((n) => {
              if (n === drawing.root || n.parent < 0) return null;
              const p = drawing.nodes[n.parent];
              const mx = (p.x + n.x) / 2;
              return <path key={`l${n.k}`} d={`M${p.x},${p.y} C${mx},${p.y} ${mx},${n.y} ${n.x},${n.y}`} fill="none" stroke={n.colour}
                strokeOpacity={0.35} strokeWidth={1.5} />;
            })}
            {drawing.nodes.map((n) => {
              const isRoot = n === drawing.root;
              const remainder = n.id === REMAINDER_ID;
              return (
                <circle key={`c${n.k}`} className="mind-map__node" cx={n.x} cy={n.y} r={isRoot ? MIND.rootRadius : n.r}
                  fill={isRoot ? drawing.palette.surface.inverse : n.colour}
                  stroke={n.id === primary ? drawing.palette.strokeSelected : 'none'} strokeWidth={n.id === primary ? 2 : 0}
                  onClick={() => !remainder && useSelection.getState().select(n.id)}
                  onDoubleClick={() => !remainder && useView.getState().setRoot(n.id)} />
              );
            })}
            <g className="mind-map__labels">
              <text x={drawing.root.x} y={drawing.root.y - 4} textAnchor="middle" className="mind-map__root-name"
                fill={drawing.palette.text.inverse}>{middleEllipsis(drawing.root.name, 14)}</text>
              <text x={drawing.root.x} y={drawing.root.y + 16} textAnchor="middle" className="mind-map__root-size"
                fill={drawing.palette.text.inverse}>{formatBytes(drawing.root.alloc)}</text>
              {drawing.nodes.filter((n) => drawing.shown.has(n.k)).map((n) => (
                <text key={`t${n.k}`} x={n.x} y={n.y - n.r - MIND.labelGap} textAnchor="middle">
                  <tspan className="mind-map__name" fill={drawing.palette.text.primary}>{middleEllipsis(n.name, 18)}</tspan>
                  <tspan className="mind-map__size" fill={drawing.palette.text.meta}>{`  ${formatBytes(n.alloc)}`}</tspan>
                </text>
              ))}
            </g>
          </g>
        </svg>
      )}
    </div>
  );
}
