#!/usr/bin/env bash
# Loads the dashboard with wrk on loopback: GET /, /api/prefs and
# /api/system (each only when the server has the route), alone and while 8
# slow event-stream clients are connected. Writes the "Dashboard" section of
# bench/RESULTS.md; raw wrk output goes to bench/out/.
#   bench/dashboard.sh [seconds per run, default 10]
# The home served is a corpus from ../shared/bench/make_corpus.py under
# ${BENCH_DIR:-/tmp/corpus}, so the streams have a real tree to walk.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
shared="${SHARED_DIR:-$root/../shared}"
dir="${BENCH_DIR:-/tmp/corpus}"
secs="${1:-10}"

command -v wrk >/dev/null || "$root/scripts/install-deps" --bench
[ -f "$root/build/build.ninja" ] || [ -f "$root/build/Makefile" ] || "$root/scripts/build" "$root/build" >/dev/null
cmake --build "$root/build" --target tarvolk >/dev/null
bin="$root/build/tarvolk"
mkdir -p "$dir" "$here/out"
home="$dir/small"
[ -d "$home/Library" ] || python3 "$shared/bench/make_corpus.py" --scale small "$home" >/dev/null

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
HOME="$home" "$bin" dashboard --port "$port" >/dev/null 2>"$here/out/dashboard.err" &
server=$!
streams=()
cleanup() {
  for p in "${streams[@]}"; do kill "$p" 2>/dev/null || true; done
  kill "$server" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do curl -s -o /dev/null "$base/" && break; sleep 0.1; done

registered() { [ "$(curl -s -o /dev/null -w '%{http_code}' "$base$1")" != 404 ]; }

targets=(/)
for p in /api/prefs /api/system; do registered "$p" && targets+=("$p"); done
stream=""
for p in "/api/duplicates/stream?min_mb=0" "/api/large-files/stream?min_mb=0" \
         "/api/space-lens/stream?depth=2"; do
  if registered "${p%%\?*}"; then stream="$p"; break; fi
done

# One wrk run: "requests/s p50 p99 errors".
run() {
  local path=$1 tag=$2 out
  out="$here/out/wrk-$tag-$(echo "$path" | tr '/?' '__').txt"
  wrk -t2 -c16 -d"${secs}s" --latency "$base$path" >"$out"
  python3 - "$out" <<'PY'
import re, sys
t = open(sys.argv[1]).read()
def ms(label):
    m = re.search(r"^\s+" + label + r"\s+([\d.]+)(us|ms|s)\b", t, re.M)
    v = float(m.group(1))
    return v / 1000 if m.group(2) == "us" else v * 1000 if m.group(2) == "s" else v
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", t).group(1))
errs = sum(int(x) for x in re.findall(r"(?:connect|read|write|timeout) (\d+)", t))
m = re.search(r"Non-2xx or 3xx responses: (\d+)", t)
errs += int(m.group(1)) if m else 0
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
    curl -sN --limit-rate 1k --max-time $((secs * ${#targets[@]} + 10)) "$base$stream" >/dev/null &
    streams+=($!)
  done
  sleep 1
  for path in "${targets[@]}"; do
    read -r rps p50 p99 errs < <(run "$path" streams)
    rows+=("| GET $path | 8 × $stream | $rps | $p50 ms | $p99 ms | $errs |")
    echo "${rows[-1]}"
  done
fi

load=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || uptime)
results="$here/RESULTS.md"
[ -f "$results" ] || printf '# Benchmark results\n\nMedians of hyperfine runs with a warm cache; ratios matter more than seconds (shared, noisy machines).\n' >"$results"
section="$(
  echo "## Dashboard"
  echo
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -sm), load average $load at the end. \`bench/dashboard.sh $secs\`: wrk -t2 -c16 for ${secs} s per row on loopback against \`tarvolk dashboard\` serving the small corpus home; slow clients read an event stream at 1 KB/s each. Goal: thousands of requests a second, no errors, p99 under 10 ms, also beside the streams."
  [ -n "$stream" ] || { echo; echo "No event-stream route was registered in this build: the rows with slow stream clients are missing."; }
  echo
  echo "| request | other clients | requests/s | p50 | p99 | errors |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
)"
python3 - "$results" "$section" <<'PY'
import re, sys
path, section = sys.argv[1], sys.argv[2]
text = open(path).read()
pat = re.compile(r"^## Dashboard\n.*?(?=^## |\Z)", re.S | re.M)
if pat.search(text):
    text = pat.sub(lambda m: section + "\n\n", text)
else:
    text = text.rstrip("\n") + "\n\n" + section + "\n"
open(path, "w").write(text)
PY
