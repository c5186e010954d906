#!/usr/bin/env bash
# Times the full smart scan (`tarvolk scan --min-size 0 --json`) against
# `du -sb` over the same fake home, side by side in one hyperfine run, with
# the minimal two-thread walk of the whole tree as the floor.
#   bench/scan.sh [small|large ...]    (default: small large)
# Fake homes come from bench/make_tree.py (see bench/lib.sh); results go to
# bench/RESULTS.md ("Smart scan" section) and bench/out/.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
scales=("$@")
[ ${#scales[@]} -eq 0 ] && scales=(small large)
bench_setup

rows=()
for scale in "${scales[@]}"; do
  home="$(bench_home "$scale")"
  json="$here/out/scan-$scale.json"
  # The page cache drops unread data after about a minute: warm the tree
  # before every timed run.
  hyperfine -N --warmup 1 --runs 7 --prepare "du -sb $home" --export-json "$json" \
    -n tarvolk "env HOME=$home $bin scan --min-size 0 --json" \
    -n du "du -sb $home" \
    -n walkfloor "$walk -j 2 $home" >/dev/null
  read -r t d w < <(python3 - "$json" <<'PY'
import json, statistics, sys
r = {x["command"]: statistics.median(x["times"]) for x in json.load(open(sys.argv[1]))["results"]}
print(r["tarvolk"], r["du"], r["walkfloor"])
PY
)
  files=$(find "$home" -type f | wc -l)
  rows+=("$(printf '| %s | %s | %.3f s | %.3f s | %.3f s | %.2f | %.2f |' \
    "$scale" "$files" "$t" "$d" "$w" "$(echo "$t / $d" | bc -l)" "$(echo "$t / $w" | bc -l)")")
  echo "${rows[-1]}"
done

bench_section "Smart scan" <<EOF
$(bench_context) \`tarvolk scan --min-size 0 --json\` against \`du -sb\` over the same home; walkfloor is a minimal two-thread openat/getdents/fstatat walk of the whole tree. Goal: tarvolk/du at most 0.5.

| tree | files | tarvolk | du -sb | walkfloor -j 2 | tarvolk/du | tarvolk/floor |
|---|---|---|---|---|---|---|
$(printf '%s\n' "${rows[@]}")
EOF
