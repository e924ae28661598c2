# Shared by the bench scripts (sourced, not run): a scratch installation with
# one streaming application, and the server started and stopped in it.
#
#   bench_movie NAME         path of a movie made by mp4_bench or make_media.sh
#   bench_workdir            a scratch directory, removed on exit with the servers
#   bench_install WORK PORT [SERVER_JSON_EXTRA]
#                            conf/server.json for streaming port PORT (web: PORT+1)
#   bench_app WORK APP STORAGE SEGMENT_MS CDN_ORIGIN
#                            conf/APP/application.json
#   bench_start BINARY WORK [CPU]
#                            starts BINARY in WORK (pinned to CPU when given) and
#                            waits until its streaming server is bound; sets
#                            bench_pid to the server's process id
#   bench_stop [PID]         stops the server PID (default: the one bench_start
#                            started last)
#   bench_segment_apps WORK MOVIE
#                            the 2 s segment applications of the segment
#                            benchmarks, all serving MOVIE: cdn (CDN origin),
#                            vod (session-bound) and enc (CDN origin with a key
#                            file, so its segments are AES-128 encrypted)
#   bench_session_query BASE the "sid=..." of a fresh vod playlist at BASE
#   bench_port               a port number likely free (and the one after it)
#   median_ms                median of the seconds on stdin, in milliseconds

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bench_pids=()
bench_dirs=()
bench_pid=

bench_cleanup() {
  local p
  for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ ${#bench_dirs[@]} -gt 0 ] && rm -rf "${bench_dirs[@]}"
  return 0
}
trap bench_cleanup EXIT

bench_movie() {
  local dir=${MIRLA_BENCH_MEDIA_DIR:-$bench_root/${build:-build-bench}/bench-media}
  local movie=$dir/$1
  [ -s "$movie" ] || { echo "missing $movie: run build-bench/bench/mp4_bench (or bench/make_media.sh) first" >&2; exit 1; }
  echo "$movie"
}

bench_workdir() {
  local dir
  dir=$(mktemp -d -t mirla-bench.XXXXXX)
  bench_dirs+=("$dir")
  echo "$dir"
}

bench_port() { echo $((20000 + RANDOM % 20000)); }

bench_install() {
  local work=$1 port=$2 extra=${3:-}
  mkdir -p "$work/conf"
  cat > "$work/conf/server.json" <<JSON
{"server": {"hls": {"ip_addr": "127.0.0.1", "port": $port}, "web": {"ip_addr": "127.0.0.1", "port": $((port + 1))}}$extra}
JSON
}

bench_app() {
  local work=$1 app=$2 storage=$3 segment_ms=$4 cdn=$5
  mkdir -p "$work/conf/$app"
  cat > "$work/conf/$app/application.json" <<JSON
{"created": "", "storage_dir": "$storage",
 "hls": {"segment_duration": $segment_ms, "cross_domain": true, "cdn_origin": $cdn, "version": 3},
 "security": {"ip_white_list": "", "ip_black_list": "", "token_protect": false, "shared_key": "", "callback_url": ""}}
JSON
}

bench_segment_apps() {
  local work=$1 movie=$2
  mkdir -p "$work/media" "$work/conf/enc/keys"
  ln -sf "$movie" "$work/media/movie.mp4"
  bench_app "$work" cdn "$work/media" 2000 true
  bench_app "$work" vod "$work/media" 2000 false
  bench_app "$work" enc "$work/media" 2000 true
  echo '{"key": "000102030405060708090a0b0c0d0e0f", "url": "http://127.0.0.1/movie.key"}' \
    > "$work/conf/enc/keys/movie.mp4.key"
}

bench_session_query() {
  curl -s "$1/vod/movie.mp4/playlist.m3u8" |
    awk '!found && match($0, /sid=[0-9A-Za-z]+/) { print substr($0, RSTART, RLENGTH); found = 1 }'
}

bench_start() {
  local binary=$1 work=$2 cpu=${3:-}
  local pin=()
  [ -n "$cpu" ] && pin=(taskset -c "$cpu")
  rm -f "$work/stdout"
  (cd "$work" && exec "${pin[@]}" "$binary" > "$work/stdout" 2>&1) &
  bench_pid=$!
  bench_pids+=("$bench_pid")
  # Polled often: a figure taken right after start must not wait on this loop.
  local i
  for i in $(seq 2000); do
    grep -q "streaming server bind" "$work/stdout" 2>/dev/null && return 0
    kill -0 "$bench_pid" 2>/dev/null || break
    sleep 0.005
  done
  echo "server $binary did not start:" >&2
  cat "$work/stdout" >&2
  exit 1
}

bench_stop() {
  local pid=${1:-$bench_pid} kept=() p
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for p in "${bench_pids[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  bench_pids=("${kept[@]}")
  [ "$pid" = "$bench_pid" ] && bench_pid=
  return 0
}

median_ms() { sort -n | awk '{ a[NR] = $1 } END { printf "%.3f", (a[int((NR + 1) / 2)] + a[int(NR / 2) + 1]) / 2 * 1000 }'; }
