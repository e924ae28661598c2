#!/usr/bin/env bash
# Runs every benchmark binary of a bench build; each makes its own media.
set -euo pipefail
dir=${1:?usage: run_bench.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
export MIRLA_BENCH_MEDIA_DIR=${MIRLA_BENCH_MEDIA_DIR:-$root/$dir/bench-media}
mkdir -p "$MIRLA_BENCH_MEDIA_DIR"
for b in "$dir"/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
for s in "$root"/bench/*.sh; do
  [ -f "$s" ] || continue
  echo "== $(basename "$s")"
  bash "$s" "$dir"
done
