#!/usr/bin/env bash
# Times the browser-data scan (`tarvolk privacy --json`) against `du -sb`
# over exactly the locations it reports, side by side in one hyperfine run.
#   bench/privacy.sh [small|large ...]    (default: small large)
# Corpora are made under ${BENCH_DIR:-/tmp/corpus}; results go to
# bench/RESULTS.md ("Browser privacy scan" section) and bench/out/.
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

rows=()
for scale in "${scales[@]}"; do
  home="$dir/$scale"
  [ -d "$home/Library" ] || python3 "$shared/bench/make_corpus.py" --scale "$scale" "$home" >/dev/null
  # The locations the scan reports, one per line, for du.
  list="$here/out/privacy-$scale.paths"
  env HOME="$home" "$bin" privacy --json | python3 -c '
import json, sys
for e in json.load(sys.stdin)["entries"]:
    print(e["path"])' >"$list"
  n=$(wc -l <"$list")
  files=$(xargs -d '\n' -a "$list" find 2>/dev/null | wc -l)
  json="$here/out/privacy-$scale.json"
  hyperfine -N --warmup 1 --runs 9 --prepare "du -sb $home/Library" --export-json "$json" \
    -n tarvolk "env HOME=$home $bin privacy --json" \
    -n du "xargs -d \\n -a $list du -sb" >/dev/null
  read -r t d < <(python3 - "$json" <<'PY'
import json, statistics, sys
r = {x["command"]: statistics.median(x["times"]) for x in json.load(open(sys.argv[1]))["results"]}
print(r["tarvolk"], r["du"])
PY
)
  rows+=("$(printf '| %s | %s | %s | %.3f s | %.3f s | %.2f |' \
    "$scale" "$n" "$files" "$t" "$d" "$(echo "$t / $d" | bc -l)")")
  echo "${rows[-1]}"
done

results="$here/RESULTS.md"
[ -f "$results" ] || printf '# Benchmark results\n\nMedians of hyperfine runs with a warm cache; ratios matter more than seconds (shared, noisy machines).\n' >"$results"
section="$(
  echo "## Browser privacy scan"
  echo
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -sm). \`tarvolk privacy --json\` (find and size every browser location) against \`du -sb\` over exactly the locations it reports. Goal: tarvolk/du at most 1 (the scan also looks for every location that is absent)."
  echo
  echo "| tree | locations | entries below them | tarvolk | du -sb | tarvolk/du |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
)"
python3 - "$results" "$section" <<'PY'
import re, sys
path, section = sys.argv[1], sys.argv[2].rstrip() + "\n"
text = open(path).read()
pat = re.compile(r"^## Browser privacy scan\n.*?(?=^## |\Z)", re.S | re.M)
text = pat.sub(lambda m: section + "\n", text) if pat.search(text) else text.rstrip() + "\n\n" + section
open(path, "w").write(text)
PY
