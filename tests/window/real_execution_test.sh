#!/usr/bin/env bash
# A run of a flow in the real window: sign in (real_signin_test.sh), open the flow library
# from the sidebar, pick a flow of the fake cloud's demo shop and run it; the fake cloud
# drives the agent's browser through it step by step while the window shows the live view,
# then the step results. Screenshots of the live run and of the finished run are kept in
# the build directory.
#
#   real_execution_test.sh SOURCE_DIR BUILD_DIR AGENT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export KORVANE_AFTER_SIGNIN="$here/execution_steps.sh"
KORVANE_SHOT_DIR=$(cd "${2:?build dir}" && pwd)
export KORVANE_SHOT_DIR
# Slow enough to watch: each step stays on screen for two seconds.
export FAKE_CLOUD_JOB_STEP_MS=${FAKE_CLOUD_JOB_STEP_MS:-2000}
exec "$here/real_signin_test.sh" "$@"
