#!/usr/bin/env bash
# The segment path against the transport's ceiling, in one run: GB of segment
# body per second of server CPU for the CDN-origin application of BINARY and
# for the very same bytes sent from files with sendfile by a bare server
# (lib/sendfile_server.cc: no copy in user space, no log). Both pinned to
# CPU 1 (SERVER_CPU), wrk to CPU 0 (CLIENT_CPU), taking turns for ROUNDS
# rounds of DURATION seconds, cycling over all segments of the 10-minute movie.
#   usage: transport_ceiling.sh [BUILD_DIR [BINARY]]
set -euo pipefail
source "$(dirname "$0")/lib/server.sh"
build=${1:-build-bench}
binary=$(realpath "${2:-$bench_root/$build/mirla}")
rounds=${ROUNDS:-3} duration=${DURATION:-8} server_cpu=${SERVER_CPU:-1} client_cpu=${CLIENT_CPU:-0}
"$bench_root/bench/make_media.sh"
movie=$(bench_movie movie_10min_720p.mp4)

work=$(bench_workdir)
ceiling=$work/sendfile_server
g++ -O2 -std=c++20 -pthread -o "$ceiling" "$bench_root/bench/lib/sendfile_server.cc"
port=$(bench_port)
bench_install "$work" "$port"
bench_segment_apps "$work" "$movie"
bench_start "$binary" "$work" "$server_cpu"
mirla_pid=$(pgrep -P "$bench_pid" mirla || echo "$bench_pid")
base=http://127.0.0.1:$port

# The segments as the server sends them, as files.
count=$(curl -s "$base/cdn/movie.mp4/playlist.m3u8" | grep -c '^media_')
mkdir -p "$work/segments"
for i in $(seq 0 $((count - 1))); do curl -s -o "$work/segments/media_$i.ts" "$base/cdn/movie.mp4/media_$i.ts"; done
average=$(( $(cat "$work"/segments/*.ts | wc -c) / count ))
ceiling_port=$((port + 2))
(exec taskset -c "$server_cpu" "$ceiling" "$ceiling_port" "$work/segments" > "$work/ceiling.out" 2>&1) &
ceiling_pid=$!
bench_pids+=("$ceiling_pid")
for _ in $(seq 200); do grep -q bind "$work/ceiling.out" 2>/dev/null && break; sleep 0.01; done
echo "segments: $count, average $average bytes; ${rounds} rounds of ${duration}s each; wrk -t1 -c8 on CPU $client_cpu"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
declare -A body cpu
for round in $(seq "$rounds"); do
  for who in mirla sendfile; do
    if [ $who = mirla ]; then pid=$mirla_pid url=$base prefix=/cdn/movie.mp4/; else pid=$ceiling_pid url=http://127.0.0.1:$ceiling_port prefix=/segments/; fi
    before=$(cpu_ticks "$pid")
    out=$(taskset -c "$client_cpu" wrk -t1 -c8 -d"${duration}s" -s "$bench_root/bench/lib/cycle.lua" "$url" -- "$prefix" "$count")
    after=$(cpu_ticks "$pid")
    requests=$(echo "$out" | awk '/requests in/ {print $1}')
    body[$who]=$(( ${body[$who]:-0} + requests * average ))
    cpu[$who]=$(( ${cpu[$who]:-0} + after - before ))
  done
done
for who in mirla sendfile; do
  awk -v w=$who -v b="${body[$who]}" -v c="${cpu[$who]}" -v hz="$hz" -v b0="${body[sendfile]}" -v c0="${cpu[sendfile]}" 'BEGIN {
    g = b / 1e9 / (c / hz); g0 = b0 / 1e9 / (c0 / hz)
    printf "%-8s %5.3f GB/cpu-s  (%.2f of the sendfile ceiling)\n", w, g, g / g0 }'
done
