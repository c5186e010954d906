#!/usr/bin/env bash
# Times the uninstall plan (`tarvolk uninstall BUNDLE --json`, a dry run)
# of a bundle whose keys match many library folders of a fake home, against
# `du -sb` over exactly the paths the plan lists (the cost of measuring the
# leftovers) and `pgrep -fl` of the executable (the running-process check):
# together the least any planner has to pay.
#   bench/uninstall.sh [small|large ...]    (default: small large)
# Corpora are made under ${BENCH_DIR:-/tmp/corpus} (and only read); results
# go to bench/RESULTS.md ("Uninstall plan" section) and bench/out/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
shared="${SHARED_DIR:-$root/../shared}"
dir="${BENCH_DIR:-/tmp/corpus}"
scales=("$@")
[ ${#scales[@]} -eq 0 ] && scales=(small large)

"$root/scripts/install-deps" --bench
"$root/scripts/build" "$root/build" >/dev/null
bin="$root/build/tarvolk"
mkdir -p "$here/out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The bundle lives outside the home, so the corpus is never written to.
bundle="$work/Google Chrome.app"
mkdir -p "$bundle/Contents/MacOS"
cat >"$bundle/Contents/Info.plist" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.google.Chrome</string>
<key>CFBundleExecutable</key><string>Google Chrome</string>
</dict></plist>
EOF
head -c 1048576 /dev/zero >"$bundle/Contents/MacOS/Google Chrome"

rows=()
for scale in "${scales[@]}"; do
  home="$dir/$scale"
  [ -d "$home/Library" ] || python3 "$shared/bench/make_corpus.py" --scale "$scale" "$home" >/dev/null
  # The paths of the plan, for du.
  HOME="$home" "$bin" uninstall --json "$bundle" | python3 -c '
import json, sys
for it in json.load(sys.stdin)["items"]: print(it["path"])' >"$work/paths"
  n=$(wc -l <"$work/paths")
  printf '#!/bin/sh\nexec du -sbc' >"$work/du.sh"
  while IFS= read -r p; do printf " '%s'" "$p" >>"$work/du.sh"; done <"$work/paths"
  chmod +x "$work/du.sh"
  json="$here/out/uninstall-$scale.json"
  hyperfine -N --warmup 1 --runs 9 --prepare "$work/du.sh" --export-json "$json" \
    -n tarvolk "env HOME=$home $bin uninstall --json '$bundle'" \
    -n du "$work/du.sh" \
    -n pgrep "pgrep -fl 'Google Chrome'" >/dev/null
  read -r t d g < <(python3 - "$json" <<'PY'
import json, statistics, sys
r = {x["command"]: statistics.median(x["times"]) for x in json.load(open(sys.argv[1]))["results"]}
print(r["tarvolk"], r["du"], r["pgrep"])
PY
)
  rows+=("$(printf '| %s | %s | %.3f s | %.3f s | %.3f s | %.2f |' "$scale" "$n" "$t" "$d" "$g" \
    "$(echo "$t / ($d + $g)" | bc -l)")")
  echo "${rows[-1]}"
done

# Replace this benchmark's section of RESULTS.md, keep the others.
results="$here/RESULTS.md"
[ -f "$results" ] || printf '# Benchmark results\n\nMedians of hyperfine runs with a warm cache; ratios matter more than seconds (shared, noisy machines).\n' >"$results"
section="$(
  echo "## Uninstall plan"
  echo
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -sm). \`tarvolk uninstall --json\` (dry run) of a bundle with the identifier com.google.Chrome against the fake home, \`du -sbc\` over exactly the paths the plan lists (the measuring it cannot avoid) and \`pgrep -fl\` of the executable (the process check it cannot avoid; slow here because the machine runs many processes). Besides those the plan lists the 15 home and 18 system library folders and reads the bundle's property list."
  echo
  echo "| tree | planned items | tarvolk | du -sbc of the items | pgrep | tarvolk/(du+pgrep) |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
)"
python3 - "$results" "$section" <<'PY'
import re, sys
path, section = sys.argv[1], sys.argv[2].rstrip() + "\n"
text = open(path).read()
pat = re.compile(r"^## Uninstall plan\n.*?(?=^## |\Z)", re.S | re.M)
text = pat.sub(lambda m: section + "\n", text) if pat.search(text) else text.rstrip() + "\n\n" + section
open(path, "w").write(text)
PY
