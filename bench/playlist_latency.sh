#!/usr/bin/env bash
# Latency of a playlist request for the 2-hour movie (320x180, 25 fps, AAC;
# made by mp4_bench), median of 50 curl requests on loopback: cold (the
# file's modification time changes before every request, so its tables are
# parsed and planned again) and warm (file unchanged: cached tables and plan).
#   usage: playlist_latency.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: playlist_latency.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
binary=$root/$build/mirla
movie=$MIRLA_BENCH_MEDIA_DIR/movie_2h.mp4
[ -s "$movie" ] || { echo "missing $movie: run $build/bench/mp4_bench first" >&2; exit 1; }

work=$(mktemp -d -t mirla-bench.XXXXXX)
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$work"' EXIT
port=$((20000 + RANDOM % 20000))
mkdir -p "$work/conf/vod" "$work/media"
cp "$movie" "$work/media/movie.mp4"  # a copy: its modification time is changed below
cat > "$work/conf/server.json" <<JSON
{"server": {"hls": {"ip_addr": "127.0.0.1", "port": $port}, "web": {"ip_addr": "127.0.0.1", "port": $((port + 1))}}}
JSON
cat > "$work/conf/vod/application.json" <<JSON
{"created": "", "storage_dir": "$work/media",
 "hls": {"segment_duration": 10000, "cross_domain": true, "cdn_origin": false, "version": 3},
 "security": {"ip_white_list": "", "ip_black_list": "", "token_protect": false, "shared_key": "", "callback_url": ""}}
JSON
(cd "$work" && exec "$binary" > "$work/stdout" 2>&1) &
pid=$!
for _ in $(seq 50); do grep -q "streaming server bind" "$work/stdout" 2>/dev/null && break; sleep 0.1; done

url=http://127.0.0.1:$port/vod/movie.mp4/playlist.m3u8
median_ms() { sort -n | awk '{ a[NR] = $1 } END { printf "%.2f", (a[int((NR + 1) / 2)] + a[int(NR / 2) + 1]) / 2 * 1000 }'; }

curl -s -o /dev/null "$url"  # first request: page cache and connection warm-up
now=$(date +%s)
cold=$(for i in $(seq 50); do
  touch -d "@$((now - 1000 + i))" "$work/media/movie.mp4"
  curl -s -o /dev/null -w '%{time_total}\n' "$url"
done | median_ms)
warm=$(for i in $(seq 50); do curl -s -o /dev/null -w '%{time_total}\n' "$url"; done | median_ms)
segments=$(curl -s "$url" | grep -c '^media_')
echo "playlist of the 2-hour movie ($segments segments): median of 50 requests: cold $cold ms, warm $warm ms"
