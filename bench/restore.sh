#!/usr/bin/env bash
# Times the quarantine journal and the restore: `tarvolk clean --apply` of
# the fake home's Library/Caches and Library/Logs with the journal (this
# build) against the same clean by the build before the journal existed,
# and `tarvolk restore --last --apply` of that clean against the clean
# itself. The home is copied afresh before every run (not timed).
#   bench/restore.sh [small|large ...]    (default: small)
#   BASE_REV=<commit> picks the build without the journal (default: the
#   parent of the commit that added src/clean/journal.cc).
# Results go to bench/RESULTS.md ("Quarantine journal and restore").
set -euo pipefail
source "$(dirname "$0")/lib.sh"
scales=("$@")
[ ${#scales[@]} -eq 0 ] && scales=(small)

bench_setup
work="$(mktemp -d)"
trap 'git -C "$root" worktree remove --force "$work/base-src" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# The executable as it was before the journal, built once and kept.
rev="${BASE_REV:-$(git -C "$root" log --diff-filter=A --format=%H -- src/clean/journal.cc | tail -1)^}"
rev="$(git -C "$root" rev-parse --short "$rev")"
base="$dir/tarvolk-$rev"
if [ ! -x "$base" ]; then
  git -C "$root" worktree add --detach "$work/base-src" "$rev" >/dev/null
  "$work/base-src/scripts/build" "$work/base-src/build" -DTARVOLK_TESTS=OFF -- tarvolk >/dev/null
  cp "$work/base-src/build/tarvolk" "$base"
fi

rows=()
for scale in "${scales[@]}"; do
  src="$(bench_home "$scale")"
  h="$work/home"
  clean_args="clean --apply --min-size 0 --cat user-caches,user-logs"
  fresh="rm -rf $h && mkdir -p $h/Library $h/.Trash && cp -a $src/Library/Caches $src/Library/Logs $h/Library/"
  json="$here/out/restore-$scale.json"
  # One preparation per command: the restore's also cleans (not timed).
  hyperfine --runs 15 --warmup 2 --export-json "$json" \
    --prepare "$fresh" --prepare "$fresh" --prepare "$fresh && env HOME=$h $bin $clean_args" \
    -n without "env HOME=$h $base $clean_args" \
    -n with "env HOME=$h $bin $clean_args" \
    -n restore "env HOME=$h $bin restore --last --apply" >/dev/null
  declare -A med=()
  while read -r name seconds; do med[$name]=$seconds; done < <(bench_medians "$json")
  without=${med[without]} with=${med[with]} restore=${med[restore]}
  bash -c "$fresh"
  items=$(env HOME="$h" "$bin" $clean_args | sed -n 's/^removed \([0-9]*\) items.*/\1/p')
  rows+=("$(printf '| %s | %s | %.3f s | %.3f s | %+.1f %% | %.3f s | %s |' "$scale" "$items" \
    "$without" "$with" "$(echo "($with / $without - 1) * 100" | bc -l)" "$restore" \
    "$(bench_ratio "$restore" "$with")")")
  echo "${rows[-1]}"
done

{
  echo "$(bench_context) Library/Caches and Library/Logs of the fake home, copied afresh before every run (not timed); medians of 15 runs. \"without\" is the build before the journal ($rev); both cleans include their scan of the two categories."
  echo
  echo "| tree | items | clean without journal | clean with journal | journal cost | restore --last --apply | restore/clean |"
  echo "|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
} | bench_section "Quarantine journal and restore"
