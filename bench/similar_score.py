#!/usr/bin/python3
"""Precision and recall of similar-picture groups against the fixture's families (bench/similar_fixture.py).

  similar_score.py FORMAT FILE     FORMAT: report (JSON {"groups":[{"files":[{"path"}]}]}, ours and the PHash
                                   harness) or lines (findimagedupes: one group per line, paths by spaces)

Two pictures belong together when their names share the family prefix fNNNNN_; u* pictures belong to nobody.
Counted over pairs: precision = pairs grouped that belong together / pairs grouped, recall = pairs grouped that
belong together / pairs that belong together (among the pictures the fixture holds). Also the recall of each
variant: the share of variant files grouped with their family's original. Prints one JSON line.
"""
import itertools
import json
import os
import re
import sys

FAMILY = re.compile(r"^(f\d+)_([a-z])")
VARIANTS = {"b": "halved", "c": "quality 60", "d": "cropped 5%", "e": "10% brighter", "f": "10% darker", "g": "PNG"}


def groups_of(fmt, path):
    if fmt == "report":
        return [[f["path"] for f in g["files"]] for g in json.load(open(path))["groups"]]
    return [line.split() for line in open(path) if line.strip()]


def family(path):
    m = FAMILY.match(os.path.basename(path))
    return (m.group(1), m.group(2)) if m else (None, None)


def main():
    fmt, path = sys.argv[1], sys.argv[2]
    root = sys.argv[3] if len(sys.argv) > 3 else None
    groups = groups_of(fmt, path)
    grouped = tp = 0
    with_original = {}
    for g in groups:
        fams = [family(p) for p in g]
        for a, b in itertools.combinations(fams, 2):
            grouped += 1
            tp += a[0] is not None and a[0] == b[0]
        originals = {f for f, v in fams if v == "a"}
        for f, v in fams:
            if f in originals and v != "a":
                with_original[v] = with_original.get(v, 0) + 1
    sizes = {}
    if root:
        for folder, _, files in os.walk(root):
            for name in files:
                f, v = family(name)
                if f:
                    sizes.setdefault(f, set()).add(v)
    truth = sum(len(v) * (len(v) - 1) // 2 for v in sizes.values())
    per_variant = {}
    for v, label in VARIANTS.items():
        total = sum(1 for s in sizes.values() if v in s and "a" in s)
        if total:
            per_variant[label] = round(with_original.get(v, 0) / total, 3)
    print(json.dumps({"groups": len(groups), "pairsGrouped": grouped, "pairsRight": tp, "pairsTrue": truth,
                      "precision": round(tp / grouped, 3) if grouped else None,
                      "recall": round(tp / truth, 3) if truth else None, "recallByVariant": per_variant}))


if __name__ == "__main__":
    main()
