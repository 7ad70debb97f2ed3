#!/usr/bin/python3
"""The OpenCV img_hash PHash harness of bench/similar.sh (a black-box baseline, not our code).

  similar_phash.py ROOT REPORT [--workers N] [--distance D]

Lists the pictures under ROOT as our search does (image extensions, at least 20,000 bytes, no hidden names),
decodes each with cv2.imread and hashes it with cv2.img_hash.PHash on N processes (default min(cores, 8)), joins
hashes at most D bits apart (default 6) into groups, writes the groups to REPORT as JSON and prints one JSON line
of counts and times.
"""
import argparse
import json
import multiprocessing
import os
import time

import cv2

EXTENSIONS = {"jpg", "jpeg", "png", "tif", "tiff", "gif", "bmp", "webp"}


def listed(root):
    out = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in sorted(files):
            path = os.path.join(folder, name)
            if name.startswith(".") or name.rsplit(".", 1)[-1].lower() not in EXTENSIONS:
                continue
            if os.path.getsize(path) >= 20000:
                out.append(path)
    return out


def phash(path):
    img = cv2.imread(path, cv2.IMREAD_COLOR)
    if img is None:
        return None
    return int.from_bytes(cv2.img_hash.PHash_create().compute(img).tobytes(), "big")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("report")
    ap.add_argument("--workers", type=int, default=min(os.cpu_count() or 4, 8))
    ap.add_argument("--distance", type=int, default=6)
    a = ap.parse_args()
    cv2.setNumThreads(1)
    start = time.monotonic()
    paths = listed(a.root)
    with multiprocessing.Pool(a.workers) as pool:
        hashes = pool.map(phash, paths, chunksize=4)
    hash_s = time.monotonic() - start
    items = [(p, h) for p, h in zip(paths, hashes) if h is not None]
    parent = list(range(len(items)))

    def root_of(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    for i in range(len(items)):
        for j in range(i + 1, len(items)):
            if bin(items[i][1] ^ items[j][1]).count("1") <= a.distance:
                parent[root_of(i)] = root_of(j)
    groups = {}
    for i, (p, _) in enumerate(items):
        groups.setdefault(root_of(i), []).append(p)
    groups = [g for g in groups.values() if len(g) > 1]
    json.dump({"groups": [{"files": [{"path": p} for p in g]} for g in groups]}, open(a.report, "w"))
    total_s = time.monotonic() - start
    print(json.dumps({"images": len(items), "groups": len(groups), "hashMs": round(hash_s * 1000, 1),
                      "totalMs": round(total_s * 1000, 1), "workers": a.workers,
                      "imagesPerS": round(len(paths) / hash_s, 1) if hash_s > 0 else 0}, separators=(",", ":")))


if __name__ == "__main__":
    main()
