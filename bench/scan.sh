#!/usr/bin/env bash
# Times the full smart scan (`tarvolk scan --min-size 0 --json`) against
# `du -sb` over the same fake home, side by side in one hyperfine run, with
# the minimal two-thread walk of the whole tree as the floor.
#   bench/scan.sh [small|large ...]    (default: small large)
# Corpora are made under ${BENCH_DIR:-/tmp/corpus}; results go to
# bench/RESULTS.md ("Smart scan" section) and bench/out/.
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
mkdir -p "$dir" "$here/out"
[ -x "$dir/walkfloor" ] || cc -O2 -pthread -o "$dir/walkfloor" "$shared/bench/floors/walkfloor.c"

rows=()
for scale in "${scales[@]}"; do
  home="$dir/$scale"
  [ -d "$home/Library" ] || python3 "$shared/bench/make_corpus.py" --scale "$scale" "$home" >/dev/null
  json="$here/out/scan-$scale.json"
  # The page cache drops unread data after about a minute: warm the tree
  # before every timed run.
  hyperfine -N --warmup 1 --runs 7 --prepare "du -sb $home" --export-json "$json" \
    -n tarvolk "env HOME=$home $bin scan --min-size 0 --json" \
    -n du "du -sb $home" \
    -n walkfloor "$dir/walkfloor -j 2 $home" >/dev/null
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

# Replace this benchmark's section of RESULTS.md, keep the others.
results="$here/RESULTS.md"
[ -f "$results" ] || printf '# Benchmark results\n\nMedians of hyperfine runs with a warm cache; ratios matter more than seconds (shared, noisy machines).\n' >"$results"
section="$(
  echo "## Smart scan"
  echo
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -sm). \`tarvolk scan --min-size 0 --json\` against \`du -sb\` over the same home; walkfloor is a minimal two-thread openat/getdents/fstatat walk of the whole tree. Goal: tarvolk/du at most 0.5."
  echo
  echo "| tree | files | tarvolk | du -sb | walkfloor -j 2 | tarvolk/du | tarvolk/floor |"
  echo "|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
)"
python3 - "$results" "$section" <<'PY'
import re, sys
path, section = sys.argv[1], sys.argv[2].rstrip() + "\n"
text = open(path).read()
pat = re.compile(r"^## Smart scan\n.*?(?=^## |\Z)", re.S | re.M)
text = pat.sub(lambda m: section + "\n", text) if pat.search(text) else text.rstrip() + "\n\n" + section
open(path, "w").write(text)
PY
