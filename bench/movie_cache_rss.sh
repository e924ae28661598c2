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
build=${1:?usage: movie_cache_rss.sh BUILD_DIR [BINARY...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
binaries=("$@")
[ ${#binaries[@]} -gt 0 ] || binaries=("$root/$build/mirla")
movie=${MIRLA_BENCH_MEDIA_DIR:-$root/$build/bench-media}/movie_2h.mp4
[ -s "$movie" ] || { echo "missing $movie: run $build/bench/mp4_bench first" >&2; exit 1; }
names=${NAMES:-20000}

work=$(mktemp -d -t mirla-cache-bench.XXXXXX)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/conf/vod" "$work/media"
cp "$movie" "$work/media/m0.mp4"
for i in $(seq 1 $((names - 1))); do ln "$work/media/m0.mp4" "$work/media/m$i.mp4"; done

for binary in "${binaries[@]}"; do
  port=$((20000 + RANDOM % 20000))
  budget=""
  [ -n "${BUDGET_MIB:-}" ] && budget=", \"movie_cache_mib\": $BUDGET_MIB"
  cat > "$work/conf/server.json" <<JSON
{"server": {"hls": {"ip_addr": "127.0.0.1", "port": $port}, "web": {"ip_addr": "127.0.0.1", "port": $((port + 1))}}$budget}
JSON
  cat > "$work/conf/vod/application.json" <<JSON
{"created": "", "storage_dir": "$work/media",
 "hls": {"segment_duration": 2000, "cross_domain": true, "cdn_origin": false, "version": 3},
 "security": {"ip_white_list": "", "ip_black_list": "", "token_protect": false, "shared_key": "", "callback_url": ""}}
JSON
  rm -rf "$work/logs" "$work/stdout"
  (cd "$work" && exec "$binary" > "$work/stdout" 2>&1) &
  pid=$!
  for _ in $(seq 50); do grep -q "streaming server bind" "$work/stdout" 2>/dev/null && break; sleep 0.1; done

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
  kill $pid; wait $pid 2>/dev/null || true; pid=
done
