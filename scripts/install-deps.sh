#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the agent and the tests need.
set -euo pipefail
PACKAGES=(
  g++ clang libclang-rt-14-dev cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev libboost-url1.81-dev libssl-dev openssl ca-certificates
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libarchive-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  chromium xvfb xauth xdotool zip unzip python3 procps
)
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
if ! command -v node >/dev/null || ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) < 20 ? 1 : 0)'; then
  echo "Node.js 20 or later is required for the interface build (found: $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi
