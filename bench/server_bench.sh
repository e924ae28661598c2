#!/usr/bin/env bash
# Segment serving under load: the running server on loopback under wrk,
# cycling over every segment URL of the 10-minute 720p movie, for a CDN-origin
# application and for a session-bound one. Reports requests/s, body MB/s,
# p50/p99 latency and the server's CPU seconds per GB of body (from /proc).
#   usage: server_bench.sh BUILD_DIR   (DURATION=10 seconds per run)
set -euo pipefail
source "$(dirname "$0")/lib/server.sh"
build=${1:?usage: server_bench.sh BUILD_DIR}
binary=$bench_root/$build/mirla
duration=${DURATION:-10}
"$bench_root/bench/make_media.sh"
movie=$(bench_movie movie_10min_720p.mp4)

work=$(bench_workdir)
port=$(bench_port)
mkdir -p "$work/media"
ln -s "$movie" "$work/media/movie.mp4"
bench_install "$work" "$port"
bench_app "$work" cdn "$work/media" 2000 true
bench_app "$work" vod "$work/media" 2000 false
bench_start "$binary" "$work"
pid=$bench_pid

base=http://127.0.0.1:$port

cpu_ticks() { awk '{print $14 + $15}' /proc/$pid/stat; }
hz=$(getconf CLK_TCK)

run() {  # run LABEL PREFIX COUNT SUFFIX THREADS CONNECTIONS
  local label=$1 prefix=$2 count=$3 suffix=$4 t=$5 c=$6
  local before after out
  before=$(cpu_ticks)
  out=$(wrk -t"$t" -c"$c" -d"${duration}s" --latency -s "$bench_root/bench/lib/cycle.lua" "$base" -- "$prefix" "$count" "$suffix")
  after=$(cpu_ticks)
  local reqs p50 p99 secs
  reqs=$(echo "$out" | awk '/requests in/ {print $1}')
  secs=$(echo "$out" | awk '/requests in/ {gsub("s,", "", $4); print $4}')
  p50=$(echo "$out" | awk '$1 == "50%" {print $2}')
  p99=$(echo "$out" | awk '$1 == "99%" {print $2}')
  errors=$(echo "$out" | grep -E "Non-2xx|Socket errors" | tr '\n' ' ' || true)
  awk -v l="$label" -v t="$t" -v c="$c" -v r="$reqs" -v s="$secs" -v avg="$avg" -v cpu="$((after - before))" \
      -v hz="$hz" -v p50="$p50" -v p99="$p99" -v e="$errors" 'BEGIN {
    body = r * avg; cpus = cpu / hz;
    printf "%-8s t=%d c=%-3d %8.0f req/s %8.1f MB/s body  p50 %-8s p99 %-8s cpu %.2f s  %.2f GB/cpu-s %s\n",
      l, t, c, r / s, body / s / 1e6, p50, p99, cpus, (cpus > 0 ? body / 1e9 / cpus : 0), e }'
}

# Segment count and average body size, from one pass over the CDN playlist.
count=$(curl -s "$base/cdn/movie.mp4/playlist.m3u8" | grep -c '^media_')
total=0
for i in $(seq 0 $((count - 1))); do
  size=$(curl -s -o /dev/null -w '%{size_download}' "$base/cdn/movie.mp4/media_$i.ts")
  total=$((total + size))
done
avg=$((total / count))
echo "segments: $count, average body $((avg / 1024)) KiB; wrk ${duration}s per run"

for t in 1 2; do
  for c in 8 32; do
    run cdn "/cdn/movie.mp4/" "$count" "" "$t" "$c"
  done
done
sid=$(curl -s "$base/vod/movie.mp4/playlist.m3u8" | awk 'match($0, /sid=[0-9A-Za-z]+/) { print substr($0, RSTART, RLENGTH); exit }')
run session "/vod/movie.mp4/" "$count" "?$sid" 2 32
