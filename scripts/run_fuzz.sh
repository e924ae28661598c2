#!/usr/bin/env bash
# Runs the MP4 fuzz target of a fuzz build for a bounded time:
#   scripts/run_fuzz.sh BUILD_DIR [SECONDS]   (default 60 s)
# The seed corpus is made fresh from hand-built movies and the media
# fixtures; the inputs libFuzzer adds are kept in BUILD_DIR/fuzz-work/corpus
# between runs. A crash leaves its input in BUILD_DIR/fuzz-work/artifacts and
# fails the script: copy it into fuzz/corpus/ so the test build replays it.
set -euo pipefail
dir=${1:?usage: run_fuzz.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
case $dir in /*) ;; *) dir=$root/$dir ;; esac

work=$dir/fuzz-work
media=$work/media
mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
"$root/tests/fixtures/make_media.sh" "$media"
"$dir/fuzz/mp4_seed_maker" "$work/seeds" "$media"

# Inputs that once crashed, when any were saved.
saved=()
[ -d "$root/fuzz/corpus" ] && saved=("$root/fuzz/corpus")

status=0
"$dir/fuzz/mp4_fuzzer" "$work/corpus" "$work/seeds" "${saved[@]}" \
  -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" >"$work/last_run.log" 2>&1 || status=$?
grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^Done|ERROR|SUMMARY|^stat::' "$work/last_run.log" || true
if [ "$status" -ne 0 ]; then
  tail -n 40 "$work/last_run.log" >&2
  echo "mp4_fuzzer failed (status $status); the input is in $work/artifacts" >&2
  exit "$status"
fi
