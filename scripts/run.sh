#!/usr/bin/env bash
# Sets up, builds and starts the agent (under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1200x24" build/korvane_qa_agent
fi
exec build/korvane_qa_agent
