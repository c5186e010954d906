#!/usr/bin/env python3
"""Checks the groups of `tarvolk duplicates --min-size 0 --json` against an
independent computation on the same tree: every regular file below ROOT
(links never followed) is hashed whole with hashlib's SHA-256, each inode
once (hard links are one file), and files are grouped by digest.

usage: dupcheck.py ROOT TARVOLK_JSON    exit status 1 on any difference
"""
import hashlib
import json
import os
import stat
import sys
from collections import defaultdict


def regular_files(root):
    """(path, stat) of every regular file below root, links not followed."""
    stack = [root]
    while stack:
        folder = stack.pop()
        try:
            with os.scandir(folder) as it:
                entries = list(it)
        except OSError:
            continue
        for e in entries:
            try:
                st = e.stat(follow_symlinks=False)
            except OSError:
                continue
            if stat.S_ISDIR(st.st_mode):
                stack.append(e.path)
            elif stat.S_ISREG(st.st_mode):
                yield e.path, st


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


def main():
    root, report = os.fsencode(sys.argv[1]), sys.argv[2]
    scanned = 0
    by_inode = {}
    for path, st in regular_files(root):
        scanned += 1
        if st.st_size == 0:
            continue
        key = (st.st_dev, st.st_ino)
        if key not in by_inode or path < by_inode[key][0]:
            by_inode[key] = (path, st.st_size)
    by_digest = defaultdict(list)
    for path, size in by_inode.values():
        try:
            by_digest[(sha256(path), size)].append(path)
        except OSError:
            pass
    want = {}
    for (digest, size), paths in by_digest.items():
        if len(paths) >= 2:
            files = tuple(p.decode("utf-8", "replace") for p in sorted(paths))
            want[files] = (digest, size, (len(paths) - 1) * size)
    want_wasted = sum(w for _, _, w in want.values())

    got = json.load(open(report))
    problems = []
    have = {}
    for g in got["groups"]:
        files = tuple(g["files"])
        if list(files) != sorted(files, key=os.fsencode):
            problems.append(f"files not in byte order: {files[:2]}")
        have[files] = (g["hash"], g["size"], g["wasted"])
    wasted = [g["wasted"] for g in got["groups"]]
    if wasted != sorted(wasted, reverse=True):
        problems.append("groups not ordered by wasted bytes")
    for files in want.keys() - have.keys():
        problems.append(f"missing group {files[:3]}")
    for files in have.keys() - want.keys():
        problems.append(f"unexpected group {files[:3]}")
    for files in want.keys() & have.keys():
        if want[files] != have[files]:
            problems.append(f"group {files[:2]}: want {want[files]}, got {have[files]}")
    if got["total_wasted"] != want_wasted:
        problems.append(f"total_wasted {got['total_wasted']}, want {want_wasted}")
    if got["scanned_files"] != scanned:
        problems.append(f"scanned_files {got['scanned_files']}, want {scanned}")
    if problems:
        print(f"MISMATCH ({len(problems)} problems):", *problems[:20], sep="\n  ")
        return 1
    print(f"identical: {len(want)} groups, {want_wasted} bytes reclaimable, "
          f"{scanned} files scanned, {len(by_inode)} non-empty inodes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
