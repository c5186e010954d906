#!/usr/bin/env bash
# Times the browser-data scan (`tarvolk privacy --json`) against `du -sb`
# over exactly the locations it reports, side by side in one hyperfine run.
#   bench/privacy.sh [small|large ...]    (default: small large)
# Fake homes come from bench/make_tree.py (bench/lib.sh); results go to
# bench/RESULTS.md ("Browser privacy scan" section) and bench/out/.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
scales=("$@")
[ ${#scales[@]} -eq 0 ] && scales=(small large)

bench_setup
out="$here/out"

rows=()
for scale in "${scales[@]}"; do
  home="$(bench_home "$scale")"
  # The locations the scan reports, NUL-separated, for du.
  list="$here/out/privacy-$scale.paths"
  env HOME="$home" "$bin" privacy --json | python3 -c '
import json, sys
for e in json.load(sys.stdin)["entries"]:
    sys.stdout.write(e["path"] + "\0")' >"$list"
  n=$(tr -cd '\0' <"$list" | wc -c)
  files=$(xargs -0 -a "$list" find 2>/dev/null | wc -l)
  json="$here/out/privacy-$scale.json"
  hyperfine -N --warmup 1 --runs 9 --prepare "du -sb $home/Library" --export-json "$json" \
    -n tarvolk "env HOME=$home $bin privacy --json" \
    -n du "du -sb --files0-from=$list" \
    -n start "$bin version" >/dev/null
  read -r t d v < <(python3 - "$json" <<'PY'
import json, statistics, sys
r = {x["command"]: statistics.median(x["times"]) for x in json.load(open(sys.argv[1]))["results"]}
print(r["tarvolk"], r["du"], r["start"])
PY
)
  rows+=("$(printf '| %s | %s | %s | %.3f s | %.3f s | %.3f s | %.2f | %.2f |' \
    "$scale" "$n" "$files" "$t" "$d" "$v" "$(echo "$t / $d" | bc -l)" \
    "$(echo "($t - $v) / $d" | bc -l)")")
  echo "${rows[-1]}"
done

{
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -sm). \`tarvolk privacy --json\` (find and size every browser location) against \`du -sb\` over exactly the locations it reports; \`tarvolk version\` is the executable's own start-up (shared libraries), which du does not pay. Goal: (tarvolk - start-up)/du at most 1; the scan also probes every location that is absent."
  echo
  echo "| tree | locations | entries below them | tarvolk | du -sb | tarvolk version | tarvolk/du | (tarvolk - start-up)/du |"
  echo "|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
} | bench_section "Browser privacy scan"
