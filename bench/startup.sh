#!/usr/bin/env bash
# Times the executable's start-up (`tarvolk version`) side by side with
# `du --version` in one hyperfine run: every command pays it.
#   bench/startup.sh [RUNS]    (default 1000)
# Results go to bench/RESULTS.md ("Start-up" section) and bench/out/.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs="${1:-1000}"

bench_setup
json="$here/out/startup.json"
hyperfine -N --warmup 50 --runs "$runs" --export-json "$json" \
  -n du "du --version" -n tarvolk "$bin version" >/dev/null
libs=$(ldd "$bin" 2>/dev/null | grep -c '=>' || true)
read -r row_du row_tv ratio_min ratio_med < <(python3 - "$json" <<'PY'
import json, statistics, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
def row(x):
    cpu = x["user"] + x["system"]
    return "%.2f/%.2f/%.2f/%.2f" % (min(x["times"]) * 1e3, statistics.median(x["times"]) * 1e3,
                                    x["mean"] * 1e3, cpu * 1e3)
d, t = r["du"], r["tarvolk"]
print(row(d), row(t), "%.2f" % (min(t["times"]) / min(d["times"])),
      "%.2f" % (statistics.median(t["times"]) / statistics.median(d["times"])))
PY
)
line() { IFS=/ read -r mn md mean cpu <<<"$2"; echo "| $1 | $mn ms | $md ms | $mean ms | $cpu ms |"; }
{
  bench_context
  echo
  echo "hyperfine -N, $runs runs after 50 warm-up runs, both commands in one run. Goal: \`tarvolk version\` within 1.5 times \`du --version\`. The executable loads $libs shared libraries at start (ldd)."
  echo
  echo "| command | min | median | mean | user + system (mean) |"
  echo "|---|---|---|---|---|"
  line '`du --version`' "$row_du"
  line '`tarvolk version`' "$row_tv"
  echo
  echo "tarvolk / du: $ratio_min (min), $ratio_med (median)."
} | bench_section "Start-up"
echo "tarvolk / du: $ratio_min (min), $ratio_med (median)"
