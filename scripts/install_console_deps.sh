#!/usr/bin/env bash
# Installs the console's npm packages, pinned by package.json and
# package-lock.json, into node_modules/ of the source tree:
#   hls.js           the player library the console ships (vendored into
#                    static/ by scripts/install_console.sh)
#   playwright-core  drives Debian's chromium in tests/console
# Idempotent: npm runs only when node_modules/ does not match the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v npm > /dev/null; then
  echo "npm is missing: run scripts/install_deps.sh first" >&2
  exit 1
fi

# npm leaves its own copy of the lock file in node_modules/ after an install;
# when both agree, the tree is the pinned one.
if [ -f node_modules/.package-lock.json ] &&
   /usr/bin/node -e '
     const fs = require("fs");
     const want = JSON.parse(fs.readFileSync("package-lock.json")).packages;
     const have = JSON.parse(fs.readFileSync("node_modules/.package-lock.json")).packages;
     for (const [path, entry] of Object.entries(want)) {
       if (path === "") continue;
       if (!have[path] || have[path].version !== entry.version || !fs.existsSync(path)) process.exit(1);
     }' 2> /dev/null; then
  exit 0
fi

echo "installing the console's npm packages (npm ci) ..."
npm ci --no-audit --no-fund --loglevel=error
