#!/usr/bin/env bash
# Segment serving of several server binaries side by side, in one run: each
# server pinned to one CPU (SERVER_CPU, default 1) and wrk to another
# (CLIENT_CPU, default 0), the binaries taking turns for ROUNDS rounds of
# DURATION seconds on every workload, so that a change in the machine's load
# touches all of them alike. Workloads: the CDN-origin and the session-bound
# application (WORKLOADS="cdn vod", add enc for the encrypted one), wrk
# cycling over all 300 segment URLs of the 10-minute movie. Reports, per
# binary and workload, GB of segment body per second of the server's CPU time
# (from /proc), and the ratio to the first binary.
#   usage: server_ab.sh BINARY_A BINARY_B [BINARY...]
set -euo pipefail
source "$(dirname "$0")/lib/server.sh"
[ $# -ge 1 ] || { echo "usage: server_ab.sh BINARY_A BINARY_B [BINARY...]" >&2; exit 2; }
binaries=()
for b in "$@"; do binaries+=("$(realpath "$b")"); done
rounds=${ROUNDS:-3} duration=${DURATION:-10} server_cpu=${SERVER_CPU:-1} client_cpu=${CLIENT_CPU:-0}
workloads=${WORKLOADS:-cdn vod}
connections=${CONNECTIONS:-8}
"$bench_root/bench/make_media.sh"
movie=$(bench_movie movie_10min_720p.mp4)

bases=() server_pids=()
for i in "${!binaries[@]}"; do
  work=$(bench_workdir)
  port=$(bench_port)
  bench_install "$work" "$port"
  bench_segment_apps "$work" "$movie"
  bench_start "${binaries[$i]}" "$work" "$server_cpu"
  server_pids+=("$(pgrep -P "$bench_pid" mirla || echo "$bench_pid")")
  bases+=("http://127.0.0.1:$port")
done

# Segment count and the average body of each application (the same for
# every binary when they send the same bytes), from one pass over the first.
count=$(curl -s "${bases[0]}/cdn/movie.mp4/playlist.m3u8" | grep -c '^media_')
declare -A avg
for app in $workloads; do
  query=""; [ $app = vod ] && query="?$(bench_session_query "${bases[0]}")"
  total=0
  for i in $(seq 0 $((count - 1))); do
    total=$((total + $(curl -s -o /dev/null -w '%{size_download}' "${bases[0]}/$app/movie.mp4/media_$i.ts$query")))
  done
  avg[$app]=$((total / count))
done
echo "segments: $count; ${rounds} rounds of ${duration}s per binary and workload; server on CPU $server_cpu, wrk -t1 -c$connections on CPU $client_cpu"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
declare -A body_sum cpu_sum
for round in $(seq "$rounds"); do
  for app in $workloads; do
    for i in "${!binaries[@]}"; do
      query=""; [ $app = vod ] && query="?$(bench_session_query "${bases[$i]}")"
      before=$(cpu_ticks "${server_pids[$i]}")
      out=$(taskset -c "$client_cpu" wrk -t1 -c"$connections" -d"${duration}s" -s "$bench_root/bench/lib/cycle.lua" \
            "${bases[$i]}" -- "/$app/movie.mp4/" "$count" "$query")
      after=$(cpu_ticks "${server_pids[$i]}")
      reqs=$(echo "$out" | awk '/requests in/ {print $1}')
      bad=$(echo "$out" | grep -E "Non-2xx|Socket errors" | tr '\n' ' ' || true)
      body=$((reqs * ${avg[$app]}))
      cpu=$((after - before))
      body_sum[$app,$i]=$(( ${body_sum[$app,$i]:-0} + body ))
      cpu_sum[$app,$i]=$(( ${cpu_sum[$app,$i]:-0} + cpu ))
      awk -v r="$round" -v a="$app" -v i="$i" -v b="$body" -v c="$cpu" -v hz="$hz" -v e="$bad" 'BEGIN {
        printf "round %d %-4s binary %d: %6.2f GB body, cpu %6.2f s, %5.3f GB/cpu-s %s\n", r, a, i, b / 1e9, c / hz, (c > 0 ? b / 1e9 / (c / hz) : 0), e }'
    done
  done
done
echo "totals:"
for app in $workloads; do
  for i in "${!binaries[@]}"; do
    awk -v a="$app" -v i="$i" -v bin="${binaries[$i]}" -v b="${body_sum[$app,$i]}" -v c="${cpu_sum[$app,$i]}" \
        -v b0="${body_sum[$app,0]}" -v c0="${cpu_sum[$app,0]}" -v hz="$hz" 'BEGIN {
      g = b / 1e9 / (c / hz); g0 = b0 / 1e9 / (c0 / hz);
      printf "%-4s binary %d: %5.3f GB/cpu-s  ratio to binary 0: %5.3f  (%s)\n", a, i, g, g / g0, bin }'
  done
done
