#!/usr/bin/env bash
# What the dashboard's limits are for, measured:
# - slow clients: 200 connections that send their request one byte every
#   two seconds are held open while the page's own requests (GET
#   /api/prefs, GET /api/system, with the key's cookie) are timed one after
#   another; goal: every answer within 100 ms.
# - memory: twenty full duplicate scans of one home in a row through the
#   dashboard (GET /api/duplicates?min_mb=0: every file), the server's
#   resident memory after each, against the peak of one `tarvolk duplicates
#   --min-size 0 --json` of the same home; goal: at most 1.5 times that peak
#   after the twentieth.
#   bench/dashboard_limits.sh [small|large]   (default: large)
# Results go to bench/RESULTS.md ("Dashboard limits").
set -euo pipefail
source "$(dirname "$0")/lib.sh"
scale="${1:-large}"

"$root/scripts/build" "$root/build" -- tarvolk >/dev/null
mkdir -p "$dir" "$here/out"
home="$(bench_home "$scale")"

# The command's own peak, measured alone first.
cli_kb=$(python3 - "$bin" "$home" <<'PY'
import os, resource, subprocess, sys
bin, home = sys.argv[1:3]
subprocess.run([bin, "duplicates", "--dir", home, "--min-size", "0", "--json"], env={**os.environ, "HOME": home},
               stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
)

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
out="$here/out/dashboard-limits.out"
HOME="$home" "$bin" dashboard --port "$port" >"$out" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT

result=$(python3 - "$port" "$server" "$out" "$home" "$cli_kb" <<'PY'
import http.client, re, socket, statistics, sys, threading, time
port, server, out, home, cli_kb = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])

key = None
for _ in range(200):
    m = re.search(r"^open http://\S+/\?token=([0-9a-f]+)$", open(out).read(), re.M)
    if m:
        key = m.group(1)
        break
    time.sleep(0.05)
if not key:
    sys.exit("the dashboard printed no keyed address")
cookie = f"tarvolk-{port}={key}"

def get(path, timeout=600):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    c.request("GET", path, headers={"Host": f"127.0.0.1:{port}", "Cookie": cookie})
    r = c.getresponse()
    body = r.read()
    c.close()
    if r.status != 200:
        raise RuntimeError(f"{path}: {r.status} {body[:200]!r}")
    return body

def rss_kb():
    for line in open(f"/proc/{server}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])

# Slow clients: each sends its request head one byte every two seconds.
request = f"GET /api/prefs HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nCookie: {cookie}\r\n\r\n".encode()
stop = threading.Event()
slow = []
for _ in range(200):
    s = socket.create_connection(("127.0.0.1", port))
    slow.append(s)
def dribble():
    i = 0
    while not stop.is_set():
        for s in slow:
            try:
                s.send(request[i % len(request):i % len(request) + 1])
            except OSError:
                pass
        i += 1
        stop.wait(2)
t = threading.Thread(target=dribble, daemon=True)
t.start()
time.sleep(3)
times = []
for i in range(200):
    path = "/api/prefs" if i % 2 == 0 else "/api/system"
    t0 = time.perf_counter()
    get(path, timeout=30)
    times.append((time.perf_counter() - t0) * 1000)
    time.sleep(0.05)
alive = 0
for s in slow:
    s.setblocking(False)
    try:
        alive += 1 if s.recv(1) != b"" else 0
    except BlockingIOError:
        alive += 1
    except OSError:
        pass
stop.set()
for s in slow:
    s.close()
times.sort()
print(f"slow {statistics.median(times):.2f} {times[int(len(times) * 0.99) - 1]:.2f} {times[-1]:.2f} {alive}")

# Twenty duplicate scans in a row.
rss = []
for i in range(20):
    get("/api/duplicates?min_mb=0&dir=" + home)
    time.sleep(0.5)
    rss.append(rss_kb())
print("rss " + " ".join(str(x) for x in rss))
print(f"cli {cli_kb}")
PY
)
echo "$result"
read -r _ p50 p99 pmax alive < <(grep '^slow' <<<"$result")
read -r -a rss < <(grep '^rss' <<<"$result" | cut -d' ' -f2-)
mib() { echo $(( $1 / 1024 )); }
last=${rss[-1]}
{
  echo "$(bench_context) \`bench/dashboard_limits.sh $scale\` on the $scale fake home."
  echo
  echo "Slow clients: 200 connections each sending its request one byte every 2 s, held open while"
  echo "200 requests of the page (GET /api/prefs and /api/system, with the key's cookie) are made one"
  echo "after another. Goal: each within 100 ms."
  echo
  echo "| p50 | p99 | slowest | slow connections still open at the end |"
  echo "|---|---|---|---|"
  echo "| $p50 ms | $p99 ms | $pmax ms | $alive of 200 |"
  echo
  echo "Memory: 20 full duplicate scans of the home (every file, \`min_mb=0\`) in a row through GET"
  echo "/api/duplicates; the server's resident memory after each, against the peak of one"
  echo "\`tarvolk duplicates --min-size 0 --json\` of the same home ($(mib "$cli_kb") MiB). Goal: at most"
  echo "1.5 times that peak after the twentieth."
  echo
  echo "| after scan | 1 | 2 | 5 | 10 | 20 | ratio to the command's peak |"
  echo "|---|---|---|---|---|---|---|"
  echo "| resident MiB | $(mib "${rss[0]}") | $(mib "${rss[1]}") | $(mib "${rss[4]}") | $(mib "${rss[9]}") | $(mib "$last") | $(bench_ratio "$last" "$cli_kb") |"
} | bench_section "Dashboard limits"
