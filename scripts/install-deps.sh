#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the agent and the tests need, and checks that
# the machine's Node.js is recent enough for the interface.
#
# The README's package list is this list (a test compares them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PACKAGES=(
  g++ clang libclang-rt-14-dev cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev libboost-url1.81-dev libssl-dev openssl ca-certificates
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libarchive-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  chromium xvfb xauth xdotool imagemagick curl zip unzip python3 procps
  fonts-noto-color-emoji
)
# How long to wait for another apt or dpkg (a fresh cloud machine runs its first upgrades
# at boot) before giving up, in seconds.
lock_wait=${KORVANE_APT_LOCK_WAIT:-900}
lock_poll=${KORVANE_APT_LOCK_POLL:-10}

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

# The Node.js version the interface declares (interface/package.json, "engines"), checked
# before anything is installed so that a wrong Node fails at once.
check_node() {
  local want found
  want=$(sed -n 's/.*"node": *">= *\([0-9][0-9.]*\)".*/\1/p' "$root/interface/package.json" | head -n 1)
  [ -n "$want" ] || { echo "install-deps: no Node.js version in interface/package.json's engines" >&2; return 1; }
  found=$(node --version 2>/dev/null || true)
  if [ -n "$found" ] && node -e '
      const part = (v) => v.replace(/^v/, "").split(".").map(Number);
      const [have, need] = [part(process.argv[1]), part(process.argv[2])];
      for (let i = 0; i < 3; i++) if ((have[i] || 0) !== (need[i] || 0)) process.exit((have[i] || 0) > (need[i] || 0) ? 0 : 1);
    ' "$found" "$want"; then
    return 0
  fi
  cat >&2 <<EOF
install-deps: Node.js $want or later is needed to build the interface (interface/package.json: "node": ">=$want"); found: ${found:-none}.
Debian 12's own nodejs package is version 18 and too old. Install a Node.js $want or later
(20 LTS or 22 LTS, with its npm) from the Node.js project's Debian packages or binaries,
make sure "node --version" shows it, and run this command again.
EOF
  return 1
}

# apt-get that waits while another apt or dpkg holds its locks. DPkg::Lock::Timeout covers
# the dpkg lock during installs; the package-list lock of "update" has no such option, so
# a refused lock is also retried here.
apt_get() {
  local deadline=$(( SECONDS + lock_wait )) err rc
  err=$(mktemp)
  while :; do
    rc=0
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2> "$err" || rc=$?
    cat "$err" >&2
    if [ "$rc" = 0 ]; then rm -f "$err"; return 0; fi
    if grep -qE "Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock" "$err" && [ "$SECONDS" -lt "$deadline" ]; then
      echo "install-deps: another apt or dpkg is running; waiting for it (up to $lock_wait s in all)..." >&2
      sleep "$lock_poll"
      continue
    fi
    rm -f "$err"
    return "$rc"
  done
}

check_node

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  apt_get update
  apt_get install -y --no-install-recommends "${missing[@]}"
fi
