#!/usr/bin/env bash
# Loads the dashboard with wrk on loopback: GET /, an unknown path (a short
# 404 answer), /api/prefs and /api/system (each only when the server has
# the route), alone and while 8
# slow event-stream clients are connected. Writes the "Dashboard" section of
# bench/RESULTS.md; raw wrk output goes to bench/out/.
#   bench/dashboard.sh [seconds per run, default 10]
# The home served is bench/make_tree.py's small fake home (bench/lib.sh), so
# the streams have a real tree to walk.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
secs="${1:-10}"

# Only wrk and curl are needed: not the whole bench_setup, whose comparison
# tools this benchmark does not use.
command -v wrk >/dev/null && command -v curl >/dev/null || "$root/scripts/install-deps" --bench
"$root/scripts/build" "$root/build" -- tarvolk >/dev/null
mkdir -p "$dir" "$here/out"
home="$(bench_home small)"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
HOME="$home" "$bin" dashboard --port "$port" >"$here/out/dashboard.out" 2>"$here/out/dashboard.err" &
server=$!
streams=()
cleanup() {
  for p in "${streams[@]}"; do kill "$p" 2>/dev/null || true; done
  kill "$server" 2>/dev/null || true
}
trap cleanup EXIT
# Every request proves the dashboard's key, as the page's cookie does.
key=""
for _ in $(seq 100); do
  key="$(sed -n 's|^open http://.*/?token=\([0-9a-f]*\)$|\1|p' "$here/out/dashboard.out")"
  [ -n "$key" ] && curl -s -o /dev/null -b "tarvolk-$port=$key" "$base/" && break
  sleep 0.1
done
[ -n "$key" ] || { echo "dashboard.sh: the dashboard printed no keyed address" >&2; exit 1; }
cookie="tarvolk-$port=$key"

registered() { [ "$(curl -s -o /dev/null -b "$cookie" -w '%{http_code}' "$base$1")" != 404 ]; }

# "/nope" is answered 404 with a short plain-text body: the small-answer case.
targets=(/ /nope)
for p in /api/prefs /api/system; do registered "$p" && targets+=("$p"); done
stream=""
for p in "/api/duplicates/stream?min_mb=0" "/api/large-files/stream?min_mb=0" \
         "/api/space-lens/stream?depth=2"; do
  if registered "${p%%\?*}"; then stream="$p"; break; fi
done

# One wrk run: "requests/s p50 p99 errors" (socket errors, and answers
# other than 2xx except on the 404 row).
run() {
  local path=$1 tag=$2 out
  out="$here/out/wrk-$tag-$(echo "$path" | tr '/?' '__').txt"
  wrk -t2 -c16 -d"${secs}s" --latency -H "Cookie: $cookie" "$base$path" >"$out"
  python3 - "$out" "$path" <<'PY'
import re, sys
t = open(sys.argv[1]).read()
expect_404 = sys.argv[2] == "/nope"
def ms(label):
    m = re.search(r"^\s+" + label + r"\s+([\d.]+)(us|ms|s)\b", t, re.M)
    v = float(m.group(1))
    return v / 1000 if m.group(2) == "us" else v * 1000 if m.group(2) == "s" else v
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", t).group(1))
errs = sum(int(x) for x in re.findall(r"(?:connect|read|write|timeout) (\d+)", t))
m = re.search(r"Non-2xx or 3xx responses: (\d+)", t)
errs += int(m.group(1)) if m and not expect_404 else 0
print(f"{rps:.0f} {ms('50%'):.2f} {ms('99%'):.2f} {errs}")
PY
}

rows=()
for path in "${targets[@]}"; do
  read -r rps p50 p99 errs < <(run "$path" alone)
  rows+=("| GET $path | none | $rps | $p50 ms | $p99 ms | $errs |")
  echo "${rows[-1]}"
done
if [ -n "$stream" ]; then
  # Eight clients that read their event stream at 1 KB/s for the whole run.
  for _ in $(seq 8); do
    curl -sN -b "$cookie" --limit-rate 1k --max-time $((secs * ${#targets[@]} + 10)) "$base$stream" >/dev/null &
    streams+=($!)
  done
  sleep 1
  for path in "${targets[@]}"; do
    read -r rps p50 p99 errs < <(run "$path" streams)
    rows+=("| GET $path | 8 × $stream | $rps | $p50 ms | $p99 ms | $errs |")
    echo "${rows[-1]}"
  done
fi

# The page's junk scan, 14 single-category GET /api/junk at once, against one
# `tarvolk scan --min-size 0 --json` of the same home (goal: within 1.5x);
# GET /api/duplicates against `tarvolk duplicates` on the same folder (goal:
# within 1.1x); the server's peak resident memory (VmHWM) after both.
scan_rows=()
if registered /api/junk; then
  for s in "${streams[@]}"; do kill "$s" 2>/dev/null || true; done
  streams=()
  cats="user-caches system-caches user-logs system-logs developer ios-backups mail-junk photos-junk trash downloads-junk app-leftovers startup-items saved-state custom"
  parallel="curl -sf -b $cookie --parallel --parallel-immediate --parallel-max 14"
  for c in $cats; do parallel+=" -o /dev/null $base/api/junk?min_mb=0&cat=$c"; done
  hyperfine -N --warmup 1 --runs 7 --prepare "du -sb $home" --export-json "$here/out/dashboard-junk.json" \
    -n api "$parallel" -n cli "env HOME=$home $bin scan --min-size 0 --json" >/dev/null
  hyperfine -N --warmup 1 --runs 5 --prepare "du -sb $home" --export-json "$here/out/dashboard-dups.json" \
    -n api "curl -sf -b $cookie -o /dev/null $base/api/duplicates?dir=$home" \
    -n cli "env HOME=$home $bin duplicates --dir $home --json" >/dev/null
  hwm=$(awk '/VmHWM/ {print $2}' "/proc/$server/status")
  for kind in junk dups; do
    read -r api cli < <(python3 - "$here/out/dashboard-$kind.json" <<'PY'
import json, statistics, sys
r = {x["command"]: statistics.median(x["times"]) for x in json.load(open(sys.argv[1]))["results"]}
print(r["api"], r["cli"])
PY
)
    if [ "$kind" = junk ]; then what="14 × GET /api/junk (one category each) | tarvolk scan --min-size 0 --json | 1.5"
    else what="GET /api/duplicates | tarvolk duplicates --json | 1.1"; fi
    scan_rows+=("$(printf '| %s | %.3f s | %.3f s | %.2f |' "$what" "$api" "$cli" "$(echo "$api / $cli" | bc -l)")")
    echo "${scan_rows[-1]}"
  done
  scan_rows+=("" "Peak resident memory of the server after these runs: $((hwm / 1024)) MiB.")
fi

{
  echo "$(bench_context) \`bench/dashboard.sh $secs\`: wrk -t2 -c16 for ${secs} s per row on loopback against \`tarvolk dashboard\` serving the small fake home; slow clients read an event stream at 1 KB/s each. Goal: thousands of requests a second, no errors, p99 under 10 ms, also beside the streams."
  [ -n "$stream" ] || { echo; echo "No event-stream route was registered in this build: the rows with slow stream clients are missing."; }
  echo
  echo "| request | other clients | requests/s | p50 | p99 | errors |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
} | bench_section "Dashboard"
if [ ${#scan_rows[@]} -gt 0 ]; then
  {
    echo "$(bench_context) \`bench/dashboard.sh\`: hyperfine medians (warm cache) on the small fake home, the server and the command side by side."
    echo
    echo "| through the dashboard | command | goal (ratio at most) | dashboard | command | ratio |"
    echo "|---|---|---|---|---|---|"
    printf '%s\n' "${scan_rows[@]}"
  } | bench_section "Dashboard scans"
fi
