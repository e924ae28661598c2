#!/usr/bin/env bash
# Latency of a playlist request for the 2-hour movie (320x180, 25 fps, AAC;
# made by mp4_bench) at 2 s segments (3,601 segments), the server pinned to
# CPU 1 and curl to CPU 0. Each figure is the median of ROUNDS x 10 requests
# (default 5 x 10 = 50), timed by curl's time_total (from the request's start
# to the reply's last byte: curl's own start-up is not in it):
#   cold   a name the server has never seen: every request asks for another
#          hard link of the movie, so the server finds no entry for it and
#          reads and plans the movie anew, while the file's pages are in the
#          page cache as for any file served before (the same inode);
#   first  the first request after start: the server is started afresh for
#          each request and asked as soon as it is bound;
#   warm   the same name again and again over one keep-alive connection.
#   usage: playlist_latency.sh BUILD_DIR [BINARY...]
# With several binaries (an older build, say) their requests alternate in
# rounds of 10, so their figures come from one run on one machine.
set -euo pipefail
source "$(dirname "$0")/lib/server.sh"
build=${1:?usage: playlist_latency.sh BUILD_DIR [BINARY...]}
shift
binaries=("$@")
[ ${#binaries[@]} -gt 0 ] || binaries=("$bench_root/$build/mirla")
rounds=${ROUNDS:-5}
movie=$(bench_movie movie_2h.mp4)
server_cpu=${SERVER_CPU:-1}
client_cpu=${CLIENT_CPU:-0}

work=$(bench_workdir)
mkdir -p "$work/media"
cp "$movie" "$work/media/m.mp4"
for i in $(seq 0 $((rounds * 10 * ${#binaries[@]} + 1))); do ln "$work/media/m.mp4" "$work/media/m$i.mp4"; done
cat "$work/media/m.mp4" > /dev/null  # its pages in the page cache

# One installation per binary, all served at once.
ports=()
pids=()
for b in "${!binaries[@]}"; do
  dir=$work/install$b
  port=$(bench_port)
  bench_install "$dir" "$port"
  bench_app "$dir" vod "$work/media" 2000 false
  ports+=("$port")
done

# curl_times PORT NAME... : one keep-alive connection, one request per name,
# prints each request's time_total in seconds.
curl_times() {
  local port=$1 args=() name
  shift
  for name in "$@"; do args+=(-o /dev/null "http://127.0.0.1:$port/vod/$name.mp4/playlist.m3u8"); done
  taskset -c "$client_cpu" curl -s --fail -w '%{time_total}\n' "${args[@]}"
}

declare -A cold warm first
for b in "${!binaries[@]}"; do
  bench_start "${binaries[$b]}" "$work/install$b" "$server_cpu"
  pids+=("$bench_pid")
  curl_times "${ports[$b]}" m > /dev/null  # the warm name, and the server's first request
done
segments=$(curl -s "http://127.0.0.1:${ports[0]}/vod/m.mp4/playlist.m3u8" | grep -c '^media_')

next=0
for r in $(seq "$rounds"); do
  for b in "${!binaries[@]}"; do
    names=()
    for _ in $(seq 10); do names+=("m$next"); next=$((next + 1)); done
    cold[$b]+="$(curl_times "${ports[$b]}" "${names[@]}")"$'\n'
    warm[$b]+="$(curl_times "${ports[$b]}" $(printf 'm %.0s' $(seq 10)))"$'\n'
  done
done
for pid in "${pids[@]}"; do bench_stop "$pid"; done

# The first request after start, each binary started afresh for each request.
for r in $(seq $((rounds * 10))); do
  for b in "${!binaries[@]}"; do
    rm -rf "$work/install$b/logs"
    bench_start "${binaries[$b]}" "$work/install$b" "$server_cpu"
    first[$b]+="$(curl_times "${ports[$b]}" "m$r")"$'\n'
    bench_stop
  done
done

echo "playlist of the 2-hour movie, 2 s segments ($segments segments), server on CPU $server_cpu, curl on CPU $client_cpu;"
echo "median of $((rounds * 10)) requests each, in ms:"
for b in "${!binaries[@]}"; do
  printf '  cold %7s   first after start %7s   warm %7s   %s\n' \
    "$(grep . <<< "${cold[$b]}" | median_ms)" "$(grep . <<< "${first[$b]}" | median_ms)" \
    "$(grep . <<< "${warm[$b]}" | median_ms)" "${binaries[$b]}"
done
