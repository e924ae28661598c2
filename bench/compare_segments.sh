#!/usr/bin/env bash
# Fetches every segment of the 10-minute movie (2 s segments) from two server
# binaries, for a CDN-origin, a session-bound and an encrypted application,
# and compares them byte for byte.
#   usage: compare_segments.sh OLD_BINARY NEW_BINARY
set -euo pipefail
source "$(dirname "$0")/lib/server.sh"
old=$(realpath "${1:?usage: compare_segments.sh OLD_BINARY NEW_BINARY}")
new=$(realpath "${2:?usage: compare_segments.sh OLD_BINARY NEW_BINARY}")
"$bench_root/bench/make_media.sh"
movie=$(bench_movie movie_10min_720p.mp4)
out=$(bench_workdir)

fetch_all() {  # fetch_all BINARY OUTDIR
  local work port base app count i query
  work=$(bench_workdir)
  port=$(bench_port)
  bench_install "$work" "$port"
  bench_segment_apps "$work" "$movie"
  bench_start "$1" "$work"
  base=http://127.0.0.1:$port
  count=$(curl -s "$base/cdn/movie.mp4/playlist.m3u8" | grep -c '^media_')
  for app in cdn vod enc; do
    mkdir -p "$2/$app"
    query=""
    # A session lapses after 30 s without a request: opened just before use.
    [ $app = vod ] && query="?$(bench_session_query "$base")"
    for i in $(seq 0 $((count - 1))); do
      curl -sf -o "$2/$app/media_$i.ts" "$base/$app/movie.mp4/media_$i.ts$query"
    done
  done
  bench_stop
}

fetch_all "$old" "$out/old"
fetch_all "$new" "$out/new"
status=0
for app in cdn vod enc; do
  n=$(ls "$out/old/$app" | wc -l)
  bytes=$(cat "$out/old/$app"/* | wc -c)
  if diff -rq "$out/old/$app" "$out/new/$app" > "$out/diff.txt"; then
    echo "$app: $n segments, $bytes bytes: identical"
  else
    echo "$app: DIFFERENT"; cat "$out/diff.txt"; status=1
  fi
done
exit $status
