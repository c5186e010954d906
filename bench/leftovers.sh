#!/usr/bin/env bash
# Times the leftover scan on a temporary home holding 300 application
# bundles (XML and binary Info.plist) and 3,000 library entries (40%
# belonging to the installed applications, 10% system names, the rest
# leftovers), warm cache. Usage: bench/leftovers.sh [path/to/tarvolk]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/tarvolk}
[ -x "$bin" ] || { echo "no binary at $bin (build first)" >&2; exit 1; }
home=$(mktemp -d /tmp/tarvolk-bench-leftovers-XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$home"' EXIT

python3 - "$home" <<'PY'
import os, plistlib, random, sys
home = sys.argv[1]
rnd = random.Random(7)
syl = ["ka", "zo", "rin", "bex", "tal", "mu", "dra", "fen", "qui", "lo", "var", "nix", "pel", "sor"]
gone = ["gu", "wy", "hoj", "cet", "ix", "ump", "yak", "eth", "wob", "jic"]
def word(parts=syl):
    return "".join(rnd.choice(parts) for _ in range(rnd.randint(2, 3)))
lib = os.path.join(home, "Library")
apps = []
seen = set()
while len(apps) < 300:
    vendor, prod = word(), word()
    if prod in seen:
        continue
    seen.add(prod)
    name = prod.capitalize()
    bid = f"com.{vendor}.{name}"
    apps.append((vendor, name, bid))
    contents = os.path.join(home, "Applications", name + ".app", "Contents")
    os.makedirs(os.path.join(contents, "MacOS"))
    fmt = plistlib.FMT_BINARY if len(apps) % 2 else plistlib.FMT_XML
    with open(os.path.join(contents, "Info.plist"), "wb") as f:
        plistlib.dump({"CFBundleIdentifier": bid, "CFBundleShortVersionString": "1.0",
                       "CFBundleExecutable": name}, f, fmt=fmt)
    with open(os.path.join(contents, "MacOS", name), "wb") as f:
        f.write(b"x" * 4096)
dirs = ["Application Support", "Containers", "Group Containers", "Cookies",
        "Saved Application State", "HTTPStorages", "WebKit", "Application Scripts"]
def entry_name(i):
    r = rnd.random()
    if r < 0.4:
        _, name, bid = rnd.choice(apps)
        return rnd.choice([bid, bid.lower(), name, "ABCDE12345." + bid.lower()])
    if r < 0.5:
        return rnd.choice(["com.apple.", "group.com.apple.", "Knowledge", "Google"]) + word()
    # Leftovers of removed applications: names no installed key matches.
    return f"{rnd.choice(['com', 'org', 'io', 'net'])}.{word(gone)}.{word(gone)}{i}"
made = 0
while made < 3000:
    i = made
    if i % 4 == 3:
        path = os.path.join(lib, "Preferences", entry_name(i) + ".plist")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.exists(path):
            continue
        with open(path, "wb") as f:
            f.write(b"p" * 512)
    else:
        path = os.path.join(lib, rnd.choice(dirs), entry_name(i))
        if os.path.exists(path):
            continue
        os.makedirs(os.path.join(path, "Data"))
        for k in range(rnd.randint(1, 3)):
            with open(os.path.join(path, "Data", f"f{k}"), "wb") as f:
                f.write(b"d" * 1024)
    made += 1
PY

HOME=$home "$bin" scan --cat app-leftovers --min-size 0 --json >"$home/out.json"
echo "leftovers reported: $(grep -c '"path"' "$home/out.json")"
# Side by side with du over the same Library (which walks every entry, not
# only the leftovers), and the minimal two-thread walk of it when built.
floor="$home/walkfloor"
cc -O2 -pthread -o "$floor" "$here/bench/floors/walkfloor.c" -lcrypto 2>/dev/null || floor=""
cmds=(-n tarvolk "env HOME=$home $bin scan --cat app-leftovers --min-size 0 --json"
      -n du "du -s $home/Library")
[ -n "$floor" ] && cmds+=(-n walkfloor "$floor -j 2 $home/Library")
hyperfine -N --warmup 3 --runs 30 --export-json "$home/h.json" "${cmds[@]}" >/dev/null
python3 - "$home/h.json" <<'PY'
import json, statistics, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
t = statistics.median(r["tarvolk"]["times"])
line = f"tarvolk median {t * 1000:.1f} ms (user {r['tarvolk']['user'] * 1000:.1f} ms, system {r['tarvolk']['system'] * 1000:.1f} ms)"
for other in ("du", "walkfloor"):
    if other in r:
        o = statistics.median(r[other]["times"])
        line += f"; {other} {o * 1000:.1f} ms, tarvolk/{other} {t / o:.2f}"
print(line)
PY
