#!/usr/bin/env bash
# Times removal: `tarvolk clean --apply --shred` (descriptor walk, safety
# rules, no links followed) against `rm -rf` of the same entries, and the
# quarantine mode (renames into the Trash) against `mv`, on a fresh copy of
# the fake home's Library/Caches and Library/Logs before every run.
#   bench/clean.sh [small|large ...]    (default: small)
# Results go to bench/RESULTS.md ("Clean" section) and bench/out/.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
scales=("$@")
[ ${#scales[@]} -eq 0 ] && scales=(small)

bench_setup
out="$here/out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

rows=()
for scale in "${scales[@]}"; do
  src="$(bench_home "$scale")"
  h="$work/home"
  fresh="rm -rf $h && mkdir -p $h/Library $h/.Trash && cp -a $src/Library/Caches $src/Library/Logs $h/Library/"
  json="$here/out/clean-$scale.json"
  hyperfine --runs 5 --prepare "$fresh" --export-json "$json" \
    -n shred "env HOME=$h $bin clean --apply --shred --min-size 0 --cat user-caches,user-logs" \
    -n rm "rm -rf $h/Library/Caches/* $h/Library/Logs/*" \
    -n quarantine "env HOME=$h $bin clean --apply --min-size 0 --cat user-caches,user-logs" \
    -n mv "mkdir $h/.Trash/q && mv $h/Library/Caches/* $h/Library/Logs/* $h/.Trash/q/" >/dev/null
  read -r s r q m < <(python3 - "$json" <<'PY'
import json, statistics, sys
r = {x["command"]: statistics.median(x["times"]) for x in json.load(open(sys.argv[1]))["results"]}
print(r["shred"], r["rm"], r["quarantine"], r["mv"])
PY
)
  files=$(find "$src/Library/Caches" "$src/Library/Logs" | wc -l)
  rows+=("$(printf '| %s | %s | %.3f s | %.3f s | %.2f | %.3f s | %.3f s | %.2f |' "$scale" "$files" \
    "$s" "$r" "$(echo "$s / $r" | bc -l)" "$q" "$m" "$(echo "$q / $m" | bc -l)")")
  echo "${rows[-1]}"
done

{
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -sm). Library/Caches and Library/Logs of the fake home, copied afresh before every run (not timed). tarvolk includes its scan of the two categories; rm and mv do not scan."
  echo
  echo "| tree | entries | clean --shred | rm -rf | shred/rm | clean (quarantine) | mv | quarantine/mv |"
  echo "|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
} | bench_section "Clean"
