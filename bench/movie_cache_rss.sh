#!/usr/bin/env bash
# The movie cache under many titles: the playlists of NAMES distinct movie
# names (hard links of the 2-hour movie that mp4_bench makes) requested once
# each, then the first 100 again; reports the server's RSS at the end and the
# latency of a warm hit (median of 200 playlist requests of a cached movie)
# over one keep-alive connection.
#   usage: movie_cache_rss.sh BUILD_DIR [BINARY...]
# With more than one binary (an older build, say), each runs the same steps
# in turn, so their figures come from one run on one machine.
# NAMES (default 20000) and BUDGET_MIB (default: the server's own) may be set.
set -euo pipefail
source "$(dirname "$0")/lib/server.sh"
build=${1:?usage: movie_cache_rss.sh BUILD_DIR [BINARY...]}
shift
binaries=("$@")
[ ${#binaries[@]} -gt 0 ] || binaries=("$bench_root/$build/mirla")
movie=$(bench_movie movie_2h.mp4)
names=${NAMES:-20000}

work=$(bench_workdir)
mkdir -p "$work/media"
cp "$movie" "$work/media/m0.mp4"
for i in $(seq 1 $((names - 1))); do ln "$work/media/m0.mp4" "$work/media/m$i.mp4"; done

for binary in "${binaries[@]}"; do
  port=$(bench_port)
  budget=""
  [ -n "${BUDGET_MIB:-}" ] && budget=", \"movie_cache_mib\": $BUDGET_MIB"
  bench_install "$work" "$port" "$budget"
  bench_app "$work" vod "$work/media" 2000 false
  rm -rf "$work/logs"
  bench_start "$binary" "$work"
  pid=$bench_pid

  echo "== $binary"
  /usr/bin/python3 - "$port" "$names" "$pid" <<'PY'
import http.client, statistics, sys, time
port, names, pid = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
conn = http.client.HTTPConnection("127.0.0.1", port)

def get(i):
    start = time.perf_counter()
    conn.request("GET", f"/vod/m{i}.mp4/playlist.m3u8")
    r = conn.getresponse()
    r.read()
    if r.status != 200:
        sys.exit(f"m{i}: status {r.status}")
    return time.perf_counter() - start

def rss_mib():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024

t0 = time.perf_counter()
first = [get(i) for i in range(names)]
again = [get(i) for i in range(min(100, names))]
warm = [get(0) for _ in range(200)]
print(f"{names} names in {time.perf_counter() - t0:.0f} s; first requests median {statistics.median(first) * 1e3:.2f} ms;"
      f" first 100 again median {statistics.median(again) * 1e3:.2f} ms")
print(f"warm hit median {statistics.median(warm) * 1e3:.3f} ms; RSS at the end {rss_mib():.0f} MiB")
PY
  bench_stop
done
