#!/usr/bin/python3
"""Seeded picture set for bench/similar.sh (OpenCV and NumPy from Debian's python3-opencv).

  similar_fixture.py DIR [--seed S] [--bases N] [--unrelated M] [--large-every K] [--thumb FILE]

N base pictures (default 1,000; every K-th at 12 megapixels, 4000x3000, the others at 1 megapixel, 1152x864) and
M unrelated ones (default 1,000, the same mix). Each base is written as family fNNNNN_*: the original JPEG (quality
92), halved, re-saved at quality 60, cropped by 5 % (2.5 % off each side), 10 % brighter, 10 % darker and as PNG.
The file name's family prefix is the ground truth of bench/similar_score.py. Prints one JSON line of counts.
"""
import argparse
import json
import os

import cv2
import numpy as np


def photo(rng, w, h):
    """A picture with large soft shapes, edges and fine grain, so hashes differ and sharpness means something."""
    small = rng.random((int(rng.integers(3, 7)), int(rng.integers(4, 9)), 3), dtype=np.float32) * 255
    img = cv2.resize(small, (w, h), interpolation=cv2.INTER_CUBIC)
    for _ in range(int(rng.integers(4, 10))):
        colour = [float(c) for c in rng.integers(0, 256, 3)]
        cx, cy = int(rng.integers(0, w)), int(rng.integers(0, h))
        if rng.random() < 0.5:
            cv2.circle(img, (cx, cy), int(rng.integers(h // 20, h // 3)), colour, -1, cv2.LINE_AA)
        else:
            cv2.rectangle(img, (cx, cy), (cx + int(rng.integers(w // 20, w // 3)), cy + int(rng.integers(h // 20, h // 3))),
                          colour, -1, cv2.LINE_AA)
    img = cv2.GaussianBlur(img, (0, 0), max(1.0, w / 1500))
    grain = rng.standard_normal((h // 2, w // 2), dtype=np.float32) * 6
    img += cv2.resize(grain, (w, h), interpolation=cv2.INTER_NEAREST)[:, :, None]
    return np.clip(img, 0, 255).astype(np.uint8)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--seed", type=int, default=20240601)
    ap.add_argument("--bases", type=int, default=1000)
    ap.add_argument("--unrelated", type=int, default=1000)
    ap.add_argument("--large-every", type=int, default=2)
    ap.add_argument("--thumb", help="also write a 4000x3000 photo of its own here (the thumbnail's test picture)")
    a = ap.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    q = lambda n: [cv2.IMWRITE_JPEG_QUALITY, n]
    files = 0
    for i in range(a.bases + a.unrelated):
        rng = np.random.default_rng([a.seed, i])
        w, h = (4000, 3000) if i % a.large_every == 0 else (1152, 864)
        img = photo(rng, w, h)
        folder = os.path.join(a.dir, "set%03d" % (i // 100))
        os.makedirs(folder, exist_ok=True)
        if i >= a.bases:
            cv2.imwrite(os.path.join(folder, "u%05d.jpg" % i), img, q(92))
            files += 1
            continue
        stem = os.path.join(folder, "f%05d_" % i)
        cv2.imwrite(stem + "a.jpg", img, q(92))
        cv2.imwrite(stem + "b_half.jpg", cv2.resize(img, (w // 2, h // 2), interpolation=cv2.INTER_AREA), q(92))
        resaved = cv2.imdecode(np.fromfile(stem + "a.jpg", dtype=np.uint8), cv2.IMREAD_COLOR)
        cv2.imwrite(stem + "c_q60.jpg", resaved, q(60))
        dx, dy = int(w * 0.025), int(h * 0.025)
        cv2.imwrite(stem + "d_crop.jpg", img[dy:h - dy, dx:w - dx], q(92))
        cv2.imwrite(stem + "e_bright.jpg", cv2.convertScaleAbs(img, alpha=1.1), q(92))
        cv2.imwrite(stem + "f_dark.jpg", cv2.convertScaleAbs(img, alpha=0.9), q(92))
        cv2.imwrite(stem + "g.png", img, [cv2.IMWRITE_PNG_COMPRESSION, 1])
        files += 7
    if a.thumb:
        cv2.imwrite(a.thumb, photo(np.random.default_rng([a.seed, 2**31]), 4000, 3000), q(92))
    print(json.dumps({"bases": a.bases, "unrelated": a.unrelated, "files": files}))


if __name__ == "__main__":
    main()
