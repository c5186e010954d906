#!/usr/bin/env bash
# Times removal: `tarvolk clean --apply --shred` (descriptor walk, safety
# rules, no links followed) against `rm -rf` of the same entries, and the
# quarantine mode (renames into the Trash) against `mv`, on a fresh copy of
# the corpus's Library/Caches and Library/Logs before every run.
#   bench/clean.sh [small|large ...]    (default: small)
# Results go to bench/RESULTS.md ("Clean" section) and bench/out/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
shared="${SHARED_DIR:-$root/../shared}"
dir="${BENCH_DIR:-/tmp/corpus}"
scales=("$@")
[ ${#scales[@]} -eq 0 ] && scales=(small)

"$root/scripts/install-deps" --bench
"$root/scripts/build" "$root/build" >/dev/null
bin="$root/build/tarvolk"
mkdir -p "$dir" "$here/out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

rows=()
for scale in "${scales[@]}"; do
  src="$dir/$scale"
  [ -d "$src/Library" ] || python3 "$shared/bench/make_corpus.py" --scale "$scale" "$src" >/dev/null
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

results="$here/RESULTS.md"
[ -f "$results" ] || printf '# Benchmark results\n' >"$results"
section="$(
  echo "## Clean"
  echo
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -sm). Library/Caches and Library/Logs of the corpus, copied afresh before every run (not timed). tarvolk includes its scan of the two categories; rm and mv do not scan."
  echo
  echo "| tree | entries | clean --shred | rm -rf | shred/rm | clean (quarantine) | mv | quarantine/mv |"
  echo "|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
)"
python3 - "$results" "$section" <<'PY'
import re, sys
path, section = sys.argv[1], sys.argv[2].rstrip() + "\n"
text = open(path).read()
pattern = re.compile(r"^## Clean\n.*?(?=^## |\Z)", re.S | re.M)
text = pattern.sub(section + "\n", text) if pattern.search(text) else text.rstrip() + "\n\n" + section
open(path, "w").write(text)
PY
