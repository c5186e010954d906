#!/usr/bin/env bash
# Disk-analysis benchmarks, each side by side in one hyperfine run with a
# warm cache:
#   space-lens HOME/Library/Caches  vs  du -d1 -b, gdu -n, walkfloor -j 2 -d1
#   large-files --min-size 100 --days 365  vs  find -type f ( -size +100M -o -mtime +365 )
#   duplicates --min-size 0 --json  vs  jdupes -r -q -m, rdfind -dryrun true, walkfloor -s -j 2
# then checks the duplicate groups against an independent computation
# (bench/dupcheck.py) and measures peak memory (/usr/bin/time -v).
#   bench/disk.sh [small|large ...]    (default: small large; RUNS=5)
# Fake homes come from bench/make_tree.py (bench/lib.sh); results go to
# bench/RESULTS.md ("Disk analysis" section) and bench/out/.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs="${RUNS:-5}"
scales=("$@")
[ ${#scales[@]} -eq 0 ] && scales=(small large)

bench_setup
out="$here/out"

# "name median" per command of a hyperfine export.
medians() {
  python3 - "$1" <<'PY'
import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"], statistics.median(r["times"]))
PY
}
# Peak resident memory of one run, in MiB.
peak() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {printf "%.0f", $2 / 1024}'
}
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }

lens_rows=() large_rows=() dup_rows=()
for scale in "${scales[@]}"; do
  home="$(bench_home "$scale")"
  caches="$home/Library/Caches"
  echo "== $scale" >&2

  # Metadata only: warming the folders is enough. The page cache drops
  # unread data after about a minute, so every timed run is warmed anew.
  hyperfine -N --warmup 1 --runs "$runs" --prepare "$walk -j 2 $caches" \
    --export-json "$out/lens-$scale.json" \
    -n tarvolk "$bin space-lens $caches" \
    -n du "du -d1 -b $caches" \
    -n gdu "gdu -n $caches" \
    -n floor "$walk -j 2 -d1 $caches" >/dev/null
  declare -A m=()
  while read -r name t; do m[$name]=$t; done < <(medians "$out/lens-$scale.json")
  lens_rows+=("$(printf '| %s | %.3f s | %.3f s | %.3f s | %.3f s | %s | %s |' "$scale" \
    "${m[tarvolk]}" "${m[du]}" "${m[gdu]}" "${m[floor]}" \
    "$(ratio "${m[tarvolk]}" "${m[du]}")" "$(ratio "${m[tarvolk]}" "${m[floor]}")")")

  hyperfine -N --warmup 1 --runs "$runs" --prepare "$walk -j 2 $home" \
    --export-json "$out/large-$scale.json" \
    -n tarvolk "$bin large-files --dir $home --min-size 100 --days 365" \
    -n find "find $home -type f ( -size +100M -o -mtime +365 )" >/dev/null
  m=()
  while read -r name t; do m[$name]=$t; done < <(medians "$out/large-$scale.json")
  large_rows+=("$(printf '| %s | %.3f s | %.3f s | %s |' "$scale" "${m[tarvolk]}" "${m[find]}" \
    "$(ratio "${m[tarvolk]}" "${m[find]}")")")

  # Content is read: warm every file. rdfind writes its report to a file.
  hyperfine -N --warmup 1 --runs "$runs" --prepare "$walk -j 2 -r $home" \
    --export-json "$out/dup-$scale.json" \
    -n tarvolk "$bin duplicates --dir $home --min-size 0 --json" \
    -n floor "$walk -s -j 2 $home" \
    -n jdupes "jdupes -r -q -m $home" \
    -n rdfind "rdfind -dryrun true -outputname $out/rdfind-$scale.txt $home" >/dev/null
  m=()
  while read -r name t; do m[$name]=$t; done < <(medians "$out/dup-$scale.json")

  "$walk" -j 2 -r "$home" >/dev/null
  "$bin" duplicates --dir "$home" --min-size 0 --json >"$out/duplicates-$scale.json"
  check="$(python3 "$here/dupcheck.py" "$home" "$out/duplicates-$scale.json")" || {
    echo "$check" >&2
    exit 1
  }
  "$walk" -j 2 -r "$home" >/dev/null
  mt=$(peak "$bin" duplicates --dir "$home" --min-size 0 --json)
  mf=$(peak "$walk" -s -j 2 "$home")
  mj=$(peak jdupes -r -q -m "$home")
  mr=$(peak rdfind -dryrun true -outputname "$out/rdfind-$scale.txt" "$home")
  dup_rows+=("$(printf '| %s | %.3f s | %.3f s | %.3f s | %.3f s | %s | %s | %s / %s / %s / %s | %s |' \
    "$scale" "${m[tarvolk]}" "${m[floor]}" "${m[jdupes]}" "${m[rdfind]}" \
    "$(ratio "${m[jdupes]}" "${m[tarvolk]}")" "$(ratio "${m[tarvolk]}" "${m[floor]}")" \
    "$mt" "$mf" "$mj" "$mr" "${check#identical: }")")
  printf '%s\n' "${lens_rows[-1]}" "${large_rows[-1]}" "${dup_rows[-1]}" >&2
done

{
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -sm), $runs runs each, medians; \`bench/disk.sh\`."
  echo
  echo "Space lens: \`tarvolk space-lens HOME/Library/Caches\` against \`du -d1 -b\` and \`gdu -n\` on the same folder; the floor is \`walkfloor -j 2 -d1\`. Goal: tarvolk/du at most 1."
  echo
  echo "| tree | tarvolk | du -d1 -b | gdu -n | walkfloor | tarvolk/du | tarvolk/floor |"
  echo "|---|---|---|---|---|---|---|"
  printf '%s\n' "${lens_rows[@]}"
  echo
  echo "Large files: \`tarvolk large-files --dir HOME --min-size 100 --days 365\` against \`find HOME -type f ( -size +100M -o -mtime +365 )\`. Goal: tarvolk/find at most 1."
  echo
  echo "| tree | tarvolk | find | tarvolk/find |"
  echo "|---|---|---|---|"
  printf '%s\n' "${large_rows[@]}"
  echo
  echo "Duplicates: \`tarvolk duplicates --dir HOME --min-size 0 --json\` against \`jdupes -r -q -m\` and \`rdfind -dryrun true\`; the floor is \`walkfloor -s -j 2\` (reads and hashes every file once with SHA-256; a duplicate finder need hash only the files that share a size, so tarvolk can beat it). Goal: jdupes/tarvolk at least 2. Peak memory from \`/usr/bin/time -v\`; the groups are checked against \`bench/dupcheck.py\` (hashlib over every file)."
  echo
  echo "| tree | tarvolk | walkfloor -s | jdupes | rdfind | jdupes/tarvolk | tarvolk/floor | peak MiB tarvolk / floor / jdupes / rdfind | groups check |"
  echo "|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${dup_rows[@]}"
} | bench_section "Disk analysis"
echo "results in $here/RESULTS.md" >&2
