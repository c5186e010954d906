#!/usr/bin/env python3
"""Makes a fake macOS home folder for the benchmarks.

    bench/make_tree.py [--scale small|large] [--seed N] DEST

The same scale and seed always give the same tree: names, shapes, sizes and
contents come from one seeded generator; ages are whole days before the time
the tree is made, so "older than N days" stays meaningful. small is about
50,000 files, large about ten times that. DEST must not exist or be empty.

What it holds, in the proportions a used Mac shows: application caches (many
small files, a few large), logs and crash reports, Xcode's derived data and
simulators, an iOS backup, mail downloads, a photo library's derivatives,
the Trash, old installers in Downloads, leftovers of removed applications
next to the support folders of installed ones, launch agents, saved
application state, browser profiles (Chrome, Firefox, Safari), package
manager caches, and documents, pictures and music with duplicated files.
Installed applications are bundles in ~/Applications with an Info.plist.
"""

import argparse
import os
import random
import sys
import time

SCALES = {"small": 1, "large": 10}
DAY = 86400

VENDORS = ["acme", "globex", "initech", "umbrella", "hooli", "stark", "wayne", "tyrell",
           "cyberdyne", "soylent", "wonka", "vandelay", "aperture", "blackmesa", "oscorp"]
PRODUCTS = ["Notes", "Studio", "Player", "Sync", "Editor", "Viewer", "Chat", "Mail", "Maps",
            "Draw", "Code", "Vault", "Drive", "Photo", "Music", "Video", "Terminal", "Cloud"]
WORDS = ["report", "draft", "invoice", "budget", "photo", "scan", "notes", "summary", "plan",
         "letter", "slides", "backup", "export", "archive", "recording", "sketch"]


class Tree:
    def __init__(self, root, seed):
        self.root = root
        self.rng = random.Random(seed)
        self.pool = random.Random(seed + 1).randbytes(1 << 20)  # contents are slices of this
        self.now = time.time()
        self.files = 0
        self.bytes = 0

    def content(self, size, tag):
        """Bytes for a file: a tag making it unique, then pool slices."""
        head = tag.encode()[:size]
        out = bytearray(head)
        off = self.rng.randrange(len(self.pool))
        while len(out) < size:
            chunk = self.pool[off:off + size - len(out)]
            out += chunk
            off = 0
        return bytes(out)

    def file(self, rel, size, age_days=None, data=None):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if data is not None else self.content(size, f"{self.files:08d}:{rel}"))
        if age_days is None:
            age_days = self.rng.uniform(0, 400)
        t = self.now - age_days * DAY
        os.utime(path, (t, t))
        self.files += 1
        self.bytes += size if data is None else len(data)

    def small(self):
        """A typical small file size: mostly a few KiB, sometimes tens."""
        r = self.rng.random()
        if r < 0.7:
            return self.rng.randrange(100, 4096)
        if r < 0.98:
            return self.rng.randrange(4096, 32768)
        return self.rng.randrange(65536, 262144)

    def spread(self, base, count, ext, depth=2, fanout=16, age=None):
        """`count` small files under `base`, in folders `depth` levels deep."""
        for i in range(count):
            parts = [f"{self.rng.randrange(fanout):02x}" for _ in range(depth)]
            self.file(os.path.join(base, *parts, f"{i:06d}{ext}"), self.small(), age)


def bundle_id(rng):
    return f"com.{rng.choice(VENDORS)}.{rng.choice(PRODUCTS).lower()}{rng.randrange(100)}"


def plist(bid, name, version):
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\"><dict>\n"
            f"<key>CFBundleIdentifier</key><string>{bid}</string>\n"
            f"<key>CFBundleName</key><string>{name}</string>\n"
            f"<key>CFBundleExecutable</key><string>{name}</string>\n"
            f"<key>CFBundleShortVersionString</key><string>{version}</string>\n"
            "</dict></plist>\n").encode()


def build(t, scale):
    rng = t.rng
    n = SCALES[scale]

    # Applications: installed bundles, and the identifiers of removed ones.
    installed, removed = [], []
    for i in range(30 * n):
        name = f"{rng.choice(PRODUCTS)} {rng.choice(VENDORS).title()} {i}"
        bid = bundle_id(rng) + f".i{i}"
        installed.append((name, bid))
        app = f"Applications/{name}.app/Contents"
        t.file(f"{app}/Info.plist", 0, 100, plist(bid, name, f"{rng.randrange(1, 9)}.{i % 10}"))
        t.file(f"{app}/MacOS/{name}", rng.randrange(100_000, 2_000_000), 100)
        t.spread(f"{app}/Resources", 20, ".nib", depth=1, fanout=4, age=100)
    for i in range(20 * n):
        removed.append((f"{rng.choice(PRODUCTS)}{i}", bundle_id(rng) + f".r{i}"))

    lib = "Library"
    # Caches: per-application folders of many small files, a few big blobs.
    for name, bid in installed + removed:
        t.spread(f"{lib}/Caches/{bid}", rng.randrange(100, 600), ".cache")
        if rng.random() < 0.1 / n:
            t.file(f"{lib}/Caches/{bid}/blob.db", rng.randrange(5, 40) << 20)
    # Logs and crash reports, old and new.
    for i in range(800 * n):
        t.file(f"{lib}/Logs/{rng.choice(PRODUCTS)}/{i:05d}.log", t.small())
    for i in range(200 * n):
        t.file(f"{lib}/Logs/DiagnosticReports/{rng.choice(PRODUCTS)}-{i}.ips", t.small())
    # Developer: derived data, simulators, device support.
    for p in range(6 * n):
        t.spread(f"{lib}/Developer/Xcode/DerivedData/App{p}-{rng.getrandbits(40):010x}/Build",
                 700, ".o", depth=3, fanout=6, age=rng.uniform(1, 90))
    for d in range(3 * n):
        t.spread(f"{lib}/Developer/CoreSimulator/Devices/{rng.getrandbits(64):016X}/data",
                 900, ".db", depth=3, fanout=8)
    t.spread(f"{lib}/Developer/Xcode/iOS DeviceSupport/17.{n}", 500 * n, ".dylib")
    # An iOS backup: hashed names in two-hex-digit folders.
    backup = f"{lib}/Application Support/MobileSync/Backup/00008101-{rng.getrandbits(64):016X}"
    for i in range(1500 * n):
        h = f"{rng.getrandbits(160):040x}"
        t.file(f"{backup}/{h[:2]}/{h}", t.small(), 200)
    # Support folders of installed and removed applications.
    for name, bid in installed + removed:
        t.spread(f"{lib}/Application Support/{name}", rng.randrange(20, 120), ".dat", depth=1)
        t.file(f"{lib}/Preferences/{bid}.plist", 0, None, plist(bid, name, "1.0"))
        if rng.random() < 0.3:
            t.spread(f"{lib}/Containers/{bid}/Data/Library/Caches", 40, ".cache", depth=1)
        if rng.random() < 0.3:
            t.file(f"{lib}/Saved Application State/{bid}.savedState/data.data", t.small())
        if rng.random() < 0.1:
            t.file(f"{lib}/LaunchAgents/{bid}.agent.plist", 0, None, plist(bid, name, "1.0"))
    # Mail downloads and a photo library's derivatives.
    t.spread(f"{lib}/Containers/com.apple.mail/Data/Library/Mail Downloads", 400 * n, ".pdf")
    t.spread("Pictures/Photos Library.photoslibrary/resources/derivatives", 3000 * n, ".jpeg")
    # Browsers.
    t.spread(f"{lib}/Caches/Google/Chrome/Default/Cache/Cache_Data", 2000 * n, "")
    t.file(f"{lib}/Application Support/Google/Chrome/Default/History", 8 << 20)
    t.file(f"{lib}/Application Support/Google/Chrome/Default/Cookies", 2 << 20)
    t.file(f"{lib}/Application Support/Google/Chrome/Default/Login Data", 1 << 18)
    prof = f"{lib}/Application Support/Firefox/Profiles/x1y2z3.default-release"
    t.file(f"{prof}/places.sqlite", 10 << 20)
    t.file(f"{prof}/cookies.sqlite", 1 << 20)
    t.spread(f"{lib}/Caches/Firefox/Profiles/x1y2z3.default-release/cache2", 1500 * n, "")
    t.spread(f"{lib}/Caches/com.apple.Safari", 800 * n, ".db")
    t.file(f"{lib}/Safari/History.db", 6 << 20)
    # Package manager caches.
    t.spread(".npm/_cacache/content-v2", 3000 * n, "", depth=3)
    t.spread(".gradle/caches/modules-2", 1500 * n, ".jar")
    t.spread(".cargo/registry/cache", 800 * n, ".crate", depth=1)
    # The Trash and old installers.
    for i in range(300 * n):
        t.file(f".Trash/{rng.choice(WORDS)} {i}.{rng.choice(['pdf', 'txt', 'png'])}", t.small())
    t.file(".Trash/old movie.mov", 120 << 20, 20)
    # Big files do not grow with the scale: the file count does.
    for i in range(12):
        ext = rng.choice(["dmg", "pkg", "zip"])
        t.file(f"Downloads/{rng.choice(PRODUCTS)}-{i}.{ext}", rng.randrange(2, 60) << 20,
               rng.uniform(0, 200))
    # Documents, pictures and music; every tenth file has copies elsewhere.
    kept = []
    for i in range(4000 * n):
        folder = rng.choice(["Documents", "Documents/Work", "Pictures", "Music", "Desktop"])
        rel = f"{folder}/{rng.choice(WORDS)}-{i}.{rng.choice(['pdf', 'jpg', 'mp3', 'docx'])}"
        size = t.small() if rng.random() < 1 - 0.005 / n else rng.randrange(1, 30) << 20
        data = t.content(size, rel)
        t.file(rel, size, None, data)
        if i % 10 == 0:
            kept.append((rel, data))
    for j, (rel, data) in enumerate(kept):
        for c in range(1 + j % 3):
            t.file(f"Documents/Copies {c}/{os.path.basename(rel)}", len(data), None, data)
    # Large files in the home for the large-file finder.
    for i in range(3):
        t.file(f"Movies/clip-{i}.mov", rng.randrange(50, 200) << 20)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--scale", choices=sorted(SCALES), default="small")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("dest")
    args = ap.parse_args()
    if os.path.exists(args.dest) and os.listdir(args.dest):
        sys.exit(f"make_tree.py: {args.dest} is not empty")
    os.makedirs(args.dest, exist_ok=True)
    t = Tree(os.path.abspath(args.dest), args.seed)
    build(t, args.scale)
    print(f"{args.dest}: {t.files} files, {t.bytes / (1 << 20):.0f} MiB")


if __name__ == "__main__":
    main()
