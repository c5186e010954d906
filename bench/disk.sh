#!/usr/bin/env bash
# Disk-analysis benchmarks: times `tarvolk space-lens`, `large-files` and
# `duplicates` side by side with the tools a user would pick instead (du,
# gdu, find, jdupes, rdfind) and with the floors (walkfloor, hashfloor), on
# the benchmark corpora, warm cache; checks the duplicate groups against an
# independent computation; reports peak memory.
#
#   bench/disk.sh            both corpora, 5 runs each
#   SCALES=small RUNS=3 bench/disk.sh
#
# Raw hyperfine JSON and the summary go to bench/out/; the summary is the
# markdown kept in bench/RESULTS.md under "Disk analysis".
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SHARED=${SHARED:-$ROOT/../shared}
CORPUS=${CORPUS:-/tmp/corpus}
SCALES=${SCALES:-small large}
RUNS=${RUNS:-5}
BIN=${TARVOLK:-$ROOT/build/tarvolk}
OUT=$ROOT/bench/out
mkdir -p "$OUT"

[ -x "$BIN" ] || { echo "build tarvolk first (missing $BIN)" >&2; exit 2; }
for tool in hyperfine du gdu find jdupes rdfind python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

# Floors and corpora, made once.
for floor in walkfloor hashfloor; do
  if [ ! -x "$CORPUS/$floor" ]; then
    mkdir -p "$CORPUS"
    libs=""; [ "$floor" = hashfloor ] && libs="-lcrypto"
    cc -O2 -pthread -o "$CORPUS/$floor" "$SHARED/bench/floors/$floor.c" $libs
  fi
done
for scale in $SCALES; do
  if [ ! -d "$CORPUS/$scale" ]; then
    python3 "$SHARED/bench/make_corpus.py" --scale "$scale" "$CORPUS/$scale"
  fi
done

WALK=$CORPUS/walkfloor
HASH=$CORPUS/hashfloor
SUMMARY=$OUT/disk-summary.md
{
  echo "Machine: $(nproc) cores, $(uname -sr), $(date -u +%Y-%m-%d); warm cache, $RUNS runs, medians."
  echo
} >"$SUMMARY"

# Median of each command of a hyperfine export and its ratio to the first.
table() {
  python3 - "$1" <<'PY'
import json, sys
res = json.load(open(sys.argv[1]))["results"]
base = res[0]["median"]
print("| command | median (s) | vs tarvolk |")
print("| --- | ---: | ---: |")
for r in res:
    print(f"| `{r['command']}` | {r['median']:.3f} | {r['median'] / base:.2f}× |")
print()
PY
}

peak() {  # peak resident memory in MiB of one run of the command
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {printf "%.0f", $2 / 1024}'
}

for scale in $SCALES; do
  H=$CORPUS/$scale
  C=$H/Library/Caches
  echo "== $scale" >&2

  # Metadata-only analyses: warming the folder tree is enough.
  hyperfine -N -w 1 -r "$RUNS" --prepare "$WALK -j 2 $C" --export-json "$OUT/lens-$scale.json" \
    "$BIN space-lens $C" "du -d1 -b $C" "gdu -n $C" "$WALK -j 2 -d1 $C"
  hyperfine -N -w 1 -r "$RUNS" --prepare "$WALK -j 2 $H" --export-json "$OUT/large-$scale.json" \
    "$BIN large-files --dir $H --min-size 100 --days 365" \
    "find $H -type f ( -size +100M -o -mtime +365 )"

  # Duplicates read content: warm every file first. rdfind writes its
  # report to a file, kept out of the repository.
  hyperfine -N -w 1 -r "$RUNS" --prepare "$WALK -j 2 -r $H" --export-json "$OUT/dup-$scale.json" \
    "$BIN duplicates --dir $H --min-size 0 --json" \
    "$HASH -j 2 $H" \
    "jdupes -r -q -m $H" \
    "rdfind -dryrun true -outputname $OUT/rdfind-$scale.txt $H"

  "$WALK" -j 2 -r "$H" >/dev/null
  "$BIN" duplicates --dir "$H" --min-size 0 --json >"$OUT/dup-$scale.json.out"
  check=$(python3 "$ROOT/bench/dupcheck.py" "$H" "$OUT/dup-$scale.json.out")
  echo "$check" >&2

  "$WALK" -j 2 -r "$H" >/dev/null
  mem_t=$(peak "$BIN" duplicates --dir "$H" --min-size 0 --json)
  mem_h=$(peak "$HASH" -j 2 "$H")
  mem_j=$(peak jdupes -r -q -m "$H")
  mem_r=$(peak rdfind -dryrun true -outputname "$OUT/rdfind-$scale.txt" "$H")
  mem_l=$(peak "$BIN" space-lens "$C")
  mem_f=$(peak "$BIN" large-files --dir "$H" --min-size 100 --days 365)

  {
    echo "### $scale corpus ($H)"
    echo
    echo "space-lens \`$C\`:"
    echo
    table "$OUT/lens-$scale.json"
    echo "large-files:"
    echo
    table "$OUT/large-$scale.json"
    echo "duplicates:"
    echo
    table "$OUT/dup-$scale.json"
    echo "Peak memory (MiB): tarvolk duplicates $mem_t, hashfloor $mem_h, jdupes $mem_j, rdfind $mem_r;"
    echo "tarvolk space-lens $mem_l, large-files $mem_f."
    echo
    echo "Groups check: $check"
    echo
  } >>"$SUMMARY"
done
cat "$SUMMARY"
