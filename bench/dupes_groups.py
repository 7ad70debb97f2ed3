#!/usr/bin/python3
"""Duplicate groups of one tool in a form every tool shares, for bench/dupes.sh.

  dupes_groups.py FORMAT FILE     FORMAT: ours (the report JSON), lines (jdupes/fdupes: blank-line separated
                                  paths), rdfind (results.txt), rmlint (rmlint.json)

Prints one line per group: the group's files as sorted "device:inode" words, lines sorted. Names of one file
(hard links) become one word, and a group left with a single file is dropped, so tools that list further names of
a file and tools that leave them out compare equal when they find the same copies.
"""
import json
import os
import sys


def groups_of(fmt, path):
    if fmt == "ours":
        return [[f["path"] for f in g["files"]] for g in json.load(open(path))["groups"]]
    if fmt == "lines":
        out, cur = [], []
        for line in open(path, encoding="utf-8", errors="surrogateescape"):
            line = line.rstrip("\n")
            if line:
                cur.append(line)
            elif cur:
                out.append(cur)
                cur = []
        if cur:
            out.append(cur)
        return out
    if fmt == "rdfind":
        by_id = {}
        for line in open(path, encoding="utf-8", errors="surrogateescape"):
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split(" ", 7)
            by_id.setdefault(abs(int(parts[1])), []).append(parts[7])
        return list(by_id.values())
    if fmt == "rmlint":
        by_digest = {}
        for o in json.load(open(path)):
            if o.get("type") == "duplicate_file":
                by_digest.setdefault((o.get("checksum") or o.get("digest"), o.get("size")), []).append(o["path"])
        return list(by_digest.values())
    raise SystemExit("unknown format " + fmt)


def main():
    fmt, path = sys.argv[1], sys.argv[2]
    lines = set()
    for g in groups_of(fmt, path):
        words = set()
        for p in g:
            st = os.lstat(p)
            words.add("%d:%d" % (st.st_dev, st.st_ino))
        if len(words) >= 2:
            lines.add(" ".join(sorted(words)))
    for line in sorted(lines):
        print(line)


if __name__ == "__main__":
    main()
