#!/usr/bin/env bash
# Times the uninstall plan (`tarvolk uninstall BUNDLE --json`, a dry run)
# of a bundle whose keys match many library folders of a fake home, against
# `du -sb` over exactly the paths the plan lists (the cost of measuring the
# leftovers) and `pgrep -fl` of the executable (the running-process check):
# together the least any planner has to pay.
#   bench/uninstall.sh [small|large ...]    (default: small large)
# Fake homes come from bench/make_tree.py (bench/lib.sh) (and only read); results
# go to bench/RESULTS.md ("Uninstall plan" section) and bench/out/.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
scales=("$@")
[ ${#scales[@]} -eq 0 ] && scales=(small large)

bench_setup
out="$here/out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The bundle lives outside the home, so the fake home is never written to.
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
  home="$(bench_home "$scale")"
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

{
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -sm). \`tarvolk uninstall --json\` (dry run) of a bundle with the identifier com.google.Chrome against the fake home, \`du -sbc\` over exactly the paths the plan lists (the measuring it cannot avoid) and \`pgrep -fl\` of the executable (the process check it cannot avoid; slow here because the machine runs many processes). Besides those the plan lists the 15 home and 18 system library folders and reads the bundle's property list."
  echo
  echo "| tree | planned items | tarvolk | du -sbc of the items | pgrep | tarvolk/(du+pgrep) |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
} | bench_section "Uninstall plan"
