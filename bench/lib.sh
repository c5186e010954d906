# Sourced by the benchmark scripts: their common set-up and the writer of
# their RESULTS.md sections. Everything comes from the repository itself.
#   here    bench/           root   the repository
#   dir     where fake homes and the floor tools are kept (BENCH_DIR,
#           default /tmp/tarvolk-bench)
#   bin     the tarvolk executable   walk   the minimal walker (floors/walkfloor.c)

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
dir="${BENCH_DIR:-/tmp/tarvolk-bench}"
bin="$root/build/tarvolk"
walk="$dir/walkfloor"
# The fake homes are laid out like a Mac's unless a script says otherwise.
export TARVOLK_PLATFORM="${TARVOLK_PLATFORM:-macos}"

# Installs the tools compared with, builds the executable (only it) and
# the floor walker, and makes bench/out/.
bench_setup() {
  "$root/scripts/install-deps" --bench
  "$root/scripts/build" "$root/build" -- tarvolk >/dev/null
  mkdir -p "$dir" "$here/out"
  if [ ! -x "$walk" ] || [ "$here/floors/walkfloor.c" -nt "$walk" ]; then
    cc -O2 -pthread -o "$walk" "$here/floors/walkfloor.c" -lcrypto
  fi
}

# The fake home of a scale (small or large), made by make_tree.py the first
# time and kept: prints its path.
bench_home() {
  local home="$dir/$1"
  if [ ! -d "$home/Library" ]; then
    rm -rf "$home"
    python3 "$here/make_tree.py" --scale "$1" "$home" >&2
  fi
  echo "$home"
}

# "name median-seconds" for each command of a hyperfine JSON export.
bench_medians() {
  python3 - "$1" <<'PY'
import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"], statistics.median(r["times"]))
PY
}

# a / b with two decimals.
bench_ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }

# The first line of every section: date, cores, system, load.
bench_context() {
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -sm), load average $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || uptime | sed 's/.*: //')."
}

# Replaces the section "## TITLE" of bench/RESULTS.md with "## TITLE" and
# BODY (standard input), keeping the other sections; appends it when new.
bench_section() {
  local title="$1" results="$here/RESULTS.md" body
  body="$(cat)"
  [ -f "$results" ] || printf '# Benchmark results\n\nMedians of hyperfine runs with a warm cache; ratios matter more than seconds (shared, noisy machines).\n' >"$results"
  python3 - "$results" "$title" "$body" <<'PY'
import re, sys
path, title, body = sys.argv[1:4]
section = "## " + title + "\n\n" + body.strip() + "\n"
text = open(path).read()
pattern = re.compile(r"^## " + re.escape(title) + r"\n.*?(?=^## |\Z)", re.S | re.M)
if pattern.search(text):
    text = pattern.sub(lambda m: section + "\n", text)
else:
    text = text.rstrip() + "\n\n" + section
open(path, "w").write(text)
PY
}
