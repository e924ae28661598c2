#!/usr/bin/env bash
# Installs the browser console into an installation directory:
#   console/*.html, console.css, favicon.svg, js/  ->  DIR/static/
#   console/text_zh.json, console/text_en.json     ->  DIR/conf/
#   hls.js (from node_modules, with its licence)   ->  DIR/static/vendor/hls.js/
# The console is plain files served as they are: nothing is built. Files of
# an earlier console are replaced, so the installation always carries the
# console of this source tree; other files in static/ are left alone.
set -euo pipefail
dest=${1:?usage: install_console.sh DIR}
src=$(cd "$(dirname "$0")/.." && pwd)
hls="$src/node_modules/hls.js"

if [ ! -f "$hls/dist/hls.min.mjs" ]; then
  echo "hls.js is missing: run scripts/install_console_deps.sh first" >&2
  exit 1
fi

mkdir -p "$dest/static" "$dest/conf"
rm -rf "$dest/static/js" "$dest/static/vendor/hls.js"
cp "$src"/console/login.html "$src"/console/index.html "$src"/console/console.css \
   "$src"/console/favicon.svg "$dest/static/"
cp -R "$src/console/js" "$dest/static/js"
cp "$src"/console/text_zh.json "$src"/console/text_en.json "$dest/conf/"

# The ES module build of hls.js, and its transmuxing worker, which that build
# loads from workerPath instead of carrying it inline.
mkdir -p "$dest/static/vendor/hls.js"
cp "$hls/dist/hls.min.mjs" "$hls/dist/hls.worker.js" "$hls/LICENSE" "$dest/static/vendor/hls.js/"
version=$(/usr/bin/node -p 'require(process.argv[1]).version' "$hls/package.json")
printf 'hls.js %s from the npm registry (package "hls.js"), Apache License 2.0: see LICENSE.\n' \
  "$version" > "$dest/static/vendor/hls.js/README"
