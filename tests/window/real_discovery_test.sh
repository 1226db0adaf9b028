#!/usr/bin/env bash
# The main job in the real window: sign in (real_signin_test.sh), open the discovery
# sessions from the sidebar, start a discovery of the fake cloud's fixture shop, watch the
# browser that the fake cloud drives through the agent live in the window, and follow the
# redirect to the sessions list when it completes. Screenshots of the live view and of the
# finished list are kept in the build directory.
#
#   real_discovery_test.sh SOURCE_DIR BUILD_DIR AGENT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export KORVANE_AFTER_SIGNIN="$here/discovery_steps.sh"
KORVANE_SHOT_DIR=$(cd "${2:?build dir}" && pwd)
export KORVANE_SHOT_DIR
# Slow enough to watch: each page stays on screen for two seconds.
export FAKE_CLOUD_DISCOVERY_STEP_MS=${FAKE_CLOUD_DISCOVERY_STEP_MS:-2000}
exec "$here/real_signin_test.sh" "$@"
