// The mock engine's answers for the duplicate finder and similar images.
import type * as T from "../../ipc/types";
import * as F from "../fixtures";
import type { MockState } from "../state";
import type { Channel, Handlers } from "../shared";

// A JPEG-like stand-in: an SVG photo tile whose colours follow the name, so lookalikes look alike.
const photoData = (name: string) => {
  const stem = name.replace(/\.[^.]+$/, "").replace(/[^0-9]/g, "").slice(0, 3) || "1";
  const hue = (Number(stem) * 37) % 360;
  return `data:image/svg+xml;base64,${btoa(`<svg xmlns="http://www.w3.org/2000/svg" width="320" height="240"><defs><linearGradient id="s" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="hsl(${hue},55%,62%)"/><stop offset="1" stop-color="hsl(${(hue + 40) % 360},45%,30%)"/></linearGradient></defs><rect width="320" height="240" fill="url(#s)"/><circle cx="230" cy="70" r="28" fill="hsl(${(hue + 180) % 360},70%,80%)"/><path d="M0 190 L90 120 L160 170 L230 110 L320 180 L320 240 L0 240 Z" fill="hsl(${(hue + 90) % 360},35%,22%)"/></svg>`)}`;
};

export const dupesAnswers = (state: MockState): Handlers => ({
  dupes_start: async (a) => {
    const tree = state.needTree();
    const channel = a.onEvent as Channel | undefined;
    const root = Number(a.root ?? 0);
    const files = tree.top(root, "files", 60).filter((r) => r.alloc >= 1_000_000 && !state.gone(r.path));
    // Copies in pairs and threes among the largest files: the second and third of each set share its size.
    const sets: T.DupeGroup[] = [];
    for (let i = 0; i + 1 < Math.min(files.length, 14); i += 3) {
      const members = files.slice(i, i + (sets.length % 2 === 0 ? 3 : 2));
      const size = members[0].alloc;
      const copies: T.DupeFile[] = members
        .map((r, k) => ({ id: r.id, path: r.path, alloc: size, logical: size, mtime: r.mtime, isClone: k === 2 && i === 0, reclaimable: k === 2 && i === 0 ? 0 : size }))
        .sort((x, y) => y.mtime - x.mtime || (x.path < y.path ? -1 : 1));
      const values = copies.map((f) => f.reclaimable).sort((x, y) => y - x);
      sets.push({ hash: (0x9e3779b9 * (i + 1)).toString(16).padStart(64, "0"), size, files: copies, reclaimable: values.slice(1).reduce((t, v) => t + v, 0) });
    }
    const groups = sets.sort((x, y) => y.reclaimable - x.reclaimable || y.size - x.size);
    const candidates = files.length;
    const left = groups.reduce((t, g) => t + g.files.length, 0);
    const stages: T.DupeProgress[] = [
      { stage: "sizing", done: candidates, total: candidates, groups: 0, reclaimable: 0 },
      { stage: "edges", done: candidates, total: candidates, groups: 0, reclaimable: 0 },
      { stage: "hashing", done: Math.ceil(left / 2), total: left, groups: 0, reclaimable: 0 },
      { stage: "verifying", done: left - groups.length, total: left, groups: groups.length, reclaimable: 0 },
    ];
    const cancelled = await state.stream("dupes", channel, stages.length, 150, (i) => ({ event: "progress", data: stages[i] }));
    const shown = cancelled ? [] : groups;
    const reclaimable = shown.reduce((t, g) => t + g.reclaimable, 0);
    if (!cancelled) channel?.onmessage({ event: "progress", data: { stage: "done", done: left, total: left, groups: shown.length, reclaimable } });
    const report: T.DupeReport = { groups: shown, reclaimable, candidates, read: candidates + left * 2, elapsedMs: 1800, cancelled };
    channel?.onmessage({ event: "done", data: report });
    return report;
  },
  dupes_cancel: () => (state.cancelled.add("dupes"), null),
  similar_start: async (a) => {
    const channel = a.onEvent as Channel | undefined;
    const roots = Array.isArray(a.roots) && a.roots.length > 0 ? (a.roots as string[]) : ["Pictures", "Desktop", "Downloads", "Documents"].map((n) => `${F.HOME}/${n}`);
    let listed = 0;
    for (const root of roots) {
      await state.wait(60);
      listed += root.endsWith("/Pictures") ? 240 : root === F.HOME ? 260 : 0;
      channel?.onmessage({ phase: "listing", done: listed, total: 0 });
    }
    const total = Math.max(listed, 1);
    const cancelled = await state.stream("similar", channel, 4, 160, (i) => ({ phase: "comparing", done: Math.min(total, (i + 1) * 75), total }));
    const shot = (name: string, bytes: number, sharpness: number, exposure: number, modified: number, pair: string | null = null): T.SimilarFile => ({
      path: `${F.HOME}/Pictures/Burst/${name}`, bytes, width: 4032, height: 3024, modified, best: false, why: null, sharpness, exposure, pair,
    });
    const raw = `${F.HOME}/Pictures/Burst/IMG_3101.dng`, jpeg = `${F.HOME}/Pictures/Burst/IMG_3101.jpg`;
    const groups: T.SimilarGroup[] = [
      { spare: 0, files: [
        { ...shot("IMG_2001.heic", 3_420_000, 1, 0.82, 1_715_000_010), best: true, why: "The sharpest of these." },
        shot("IMG_2002.heic", 3_380_000, 0.61, 0.8, 1_715_000_011), shot("IMG_2003.heic", 3_350_000, 0.55, 0.79, 1_715_000_012)] },
      { spare: 0, files: [
        { ...shot("IMG_3101.jpg", 4_100_000, 1, 0.74, 1_715_100_000, raw), best: true, why: "As sharp as the others, and the best exposed." },
        { ...shot("IMG_3101.dng", 24_800_000, 0.97, 0.66, 1_715_100_000, jpeg), best: true, why: "The same shot as the one kept, in the other format." },
        shot("IMG_3102.jpg", 3_900_000, 0.95, 0.6, 1_715_100_004)] },
      { spare: 0, files: [
        { ...shot("Export 1.png", 8_200_000, 1, 0.7, 1_716_000_000), best: true, why: "As good as the others; the newest is kept." },
        shot("Export.png", 8_100_000, 1, 0.7, 1_715_900_000)] },
    ];
    const kept = groups
      .map((g) => ({ files: g.files.filter((f) => !state.gone(f.path)) }))
      .filter((g) => g.files.length > 1)
      .map((g) => ({ ...g, spare: g.files.filter((f) => !f.best).reduce((t, f) => t + f.bytes, 0) }))
      .sort((x, y) => y.spare - x.spare);
    return { groups: kept, images: cancelled ? 150 : total, spare: kept.reduce((t, g) => t + g.spare, 0), cancelled };
  },
  similar_cancel: () => (state.cancelled.add("similar"), null),
  image_thumb: (a) => {
    const name = String(a.path ?? "").split("/").pop() ?? "";
    if (!/\.(jpe?g|png|heic|heif|tiff?|gif|bmp|webp|dng|cr2|cr3|nef|arw|raf|orf|rw2)$/i.test(name)) return null;
    return photoData(name);
  },
});
