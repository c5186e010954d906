#!/usr/bin/env bash
# Disk-analysis benchmarks, each side by side in one hyperfine run with a
# warm cache:
#   space-lens HOME/Library/Caches  vs  du -d1 -b, gdu -n, walkfloor -j 2 -d1
#   large-files --min-size 100 --days 365  vs  find -type f ( -size +100M -o -mtime +365 )
#   duplicates --min-size 0 --json  vs  jdupes -r -q -m, rdfind -dryrun true, hashfloor -j 2
# then checks the duplicate groups against an independent computation
# (bench/dupcheck.py) and measures peak memory (/usr/bin/time -v).
#   bench/disk.sh [small|large ...]    (default: small large; RUNS=5)
# Corpora are made under ${BENCH_DIR:-/tmp/corpus}; results go to
# bench/RESULTS.md ("Disk analysis" section) and bench/out/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
shared="${SHARED_DIR:-$root/../shared}"
dir="${BENCH_DIR:-/tmp/corpus}"
runs="${RUNS:-5}"
scales=("$@")
[ ${#scales[@]} -eq 0 ] && scales=(small large)

"$root/scripts/install-deps" --bench
"$root/scripts/build" "$root/build" >/dev/null
bin="$root/build/tarvolk"
out="$here/out"
mkdir -p "$dir" "$out"
walk="$dir/walkfloor"
hash="$dir/hashfloor"
[ -x "$walk" ] || cc -O2 -pthread -o "$walk" "$shared/bench/floors/walkfloor.c"
[ -x "$hash" ] || cc -O2 -pthread -o "$hash" "$shared/bench/floors/hashfloor.c" -lcrypto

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
  home="$dir/$scale"
  [ -d "$home/Library" ] || python3 "$shared/bench/make_corpus.py" --scale "$scale" "$home" >/dev/null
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
    -n floor "$hash -j 2 $home" \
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
  mf=$(peak "$hash" -j 2 "$home")
  mj=$(peak jdupes -r -q -m "$home")
  mr=$(peak rdfind -dryrun true -outputname "$out/rdfind-$scale.txt" "$home")
  dup_rows+=("$(printf '| %s | %.3f s | %.3f s | %.3f s | %.3f s | %s | %s | %s / %s / %s / %s | %s |' \
    "$scale" "${m[tarvolk]}" "${m[floor]}" "${m[jdupes]}" "${m[rdfind]}" \
    "$(ratio "${m[jdupes]}" "${m[tarvolk]}")" "$(ratio "${m[tarvolk]}" "${m[floor]}")" \
    "$mt" "$mf" "$mj" "$mr" "${check#identical: }")")
  printf '%s\n' "${lens_rows[-1]}" "${large_rows[-1]}" "${dup_rows[-1]}" >&2
done

# Replace this benchmark's section of RESULTS.md, keep the others.
results="$here/RESULTS.md"
[ -f "$results" ] || printf '# Benchmark results\n\nMedians of hyperfine runs with a warm cache; ratios matter more than seconds (shared, noisy machines).\n' >"$results"
section="$(
  echo "## Disk analysis"
  echo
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
  echo "Duplicates: \`tarvolk duplicates --dir HOME --min-size 0 --json\` against \`jdupes -r -q -m\` and \`rdfind -dryrun true\`; the floor is \`hashfloor -j 2\` (the same three passes in minimal C, one name per inode, without re-reading files of 64 KiB or less). Goals: jdupes/tarvolk at least 2, tarvolk/floor at most 1.3. Peak memory from \`/usr/bin/time -v\`; the groups are checked against \`bench/dupcheck.py\` (hashlib over every file)."
  echo
  echo "| tree | tarvolk | hashfloor | jdupes | rdfind | jdupes/tarvolk | tarvolk/floor | peak MiB tarvolk / floor / jdupes / rdfind | groups check |"
  echo "|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${dup_rows[@]}"
)"
python3 - "$results" "$section" <<'PY'
import re, sys
path, section = sys.argv[1], sys.argv[2].rstrip() + "\n"
text = open(path).read()
pat = re.compile(r"^## Disk analysis\n.*?(?=^## |\Z)", re.S | re.M)
text = pat.sub(lambda m: section + "\n", text) if pat.search(text) else text.rstrip() + "\n\n" + section
open(path, "w").write(text)
PY
echo "results in $results" >&2
