#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing mirla need.
# Idempotent: only missing packages are installed; sudo is used only when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev          # Asio + Beast (header-only)
  nlohmann-json3-dev        # JSON documents under the strict record layer
  libspdlog-dev libfmt-dev  # logging
  libssl-dev                # MD5, AES, random, cookie AEAD, HTTPS of the web manager
  libcrypt-dev              # crypt(3) hashes in the console's password file
  openssl                   # the black-box tests make a self-signed certificate
  libcurl4-openssl-dev      # authorisation call-back
  libpcre2-dev              # dispatch patterns
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev  # libFuzzer + sanitizer runtimes for the fuzz target
  ffmpeg                    # media fixtures and playback checks in tests
  gstreamer1.0-tools gstreamer1.0-plugins-good  # qtmux/mp4mux fixtures: the QuickTime layout GStreamer writes
  python3 python3-pytest    # black-box tests, run by /usr/bin/python3
  chromium                  # the browser the console's tests drive headless
  fonts-wqy-microhei        # CJK glyphs for the Chinese console in that browser
  curl wrk                  # benchmarks
)

# Node.js and npm install the console's npm packages
# (scripts/install_console_deps.sh) and run its browser tests. A machine may
# already carry them from another Debian repository whose nodejs package
# bundles npm and conflicts with Debian's npm; those are kept as they are.
command -v node > /dev/null || packages+=(nodejs)
command -v npm > /dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
