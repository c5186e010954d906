#!/usr/bin/env bash
# Times the full smart scan of a Linux desktop's layout
# (`TARVOLK_PLATFORM=linux tarvolk scan --min-size 0 --json`) against
# `du -sb` over the same home and the system folders the Linux categories
# read (/var/cache, /var/log), side by side in one hyperfine run.
#   bench/scan_linux.sh [small|large ...]    (default: small)
# The home is the fake Mac home of bench/make_tree.py with its folders moved
# to their Linux places (caches to ~/.cache, logs to ~/.local/state,
# application support to ~/.local/share, preferences to ~/.config, the
# Trash to ~/.local/share/Trash/files). Results go to bench/RESULTS.md
# ("Linux smart scan") and bench/out/.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
export TARVOLK_PLATFORM=linux
unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME
scales=("$@")
[ ${#scales[@]} -eq 0 ] && scales=(small)
bench_setup

# The Linux home of a scale, made once from the Mac one.
linux_home() {
  local home="$dir/linux-$1"
  if [ ! -d "$home/.cache" ]; then
    rm -rf "$home"
    python3 "$here/make_tree.py" --scale "$1" "$home" >&2
    python3 - "$home" <<'PY'
import os, shutil, sys
home = sys.argv[1]
moves = [("Library/Caches", ".cache"), ("Library/Logs", ".local/state/logs"),
         ("Library/Application Support", ".local/share"), ("Library/Preferences", ".config"),
         ("Library/Developer", ".cache/JetBrains"), (".Trash", ".local/share/Trash/files")]
for src, dst in moves:
    s, d = os.path.join(home, src), os.path.join(home, dst)
    if os.path.exists(s):
        os.makedirs(os.path.dirname(d), exist_ok=True)
        os.rename(s, d)
os.makedirs(os.path.join(home, ".local/share/Trash/info"), exist_ok=True)
shutil.rmtree(os.path.join(home, "Library"))
PY
  fi
  echo "$home"
}

rows=()
for scale in "${scales[@]}"; do
  home="$(linux_home "$scale")"
  json="$here/out/scan-linux-$scale.json"
  hyperfine -N --warmup 1 --runs 7 --prepare "du -sb $home /var/cache /var/log" \
    --export-json "$json" \
    -n tarvolk "env HOME=$home $bin scan --min-size 0 --json" \
    -n du "du -sb $home /var/cache /var/log" >/dev/null
  read -r t d < <(bench_medians "$json" | awk '{m[$1]=$2} END {print m["tarvolk"], m["du"]}')
  files=$(find "$home" -type f | wc -l)
  rows+=("$(printf '| %s | %s | %.3f s | %.3f s | %s |' "$scale" "$files" "$t" "$d" "$(bench_ratio "$t" "$d")")")
  echo "${rows[-1]}"
done

bench_section "Linux smart scan" <<EOF2
$(bench_context) \`TARVOLK_PLATFORM=linux tarvolk scan --min-size 0 --json\` of the fake home laid out like a Linux desktop (bench/make_tree.py's home with its folders moved to the XDG places) against \`du -sb\` over the same home, /var/cache and /var/log. Goal: tarvolk/du at most 0.5.

| tree | files | tarvolk | du -sb | tarvolk/du |
|---|---|---|---|---|
$(printf '%s\n' "${rows[@]}")
EOF2
