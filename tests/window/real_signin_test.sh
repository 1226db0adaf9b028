#!/usr/bin/env bash
# End-to-end sign-in in the real window: the interface built against the fake cloud and
# embedded in the agent, the agent under Xvfb with fresh data directories, keyboard input
# through xdotool. Passes when the agent's log shows the control channel connected after
# the sign-in and the window shows the signed-in frame (its sidebar); saves a screenshot of the signed-in page and prints how long the window
# took from its creation to the sign-in page answering.
#
#   real_signin_test.sh SOURCE_DIR BUILD_DIR AGENT
#
# AGENT is the korvane_signin_test_agent executable, which this script builds.
#
# The interface's connect-src admits a cloud on this machine only at http://localhost:8000
# or :3000, so the fake cloud has to listen on one of them; both busy fail the test with a
# clear message.
set -euo pipefail

if [ "${1:-}" = "--in-display" ]; then
  # Runs inside xvfb-run: starts the agent, gets past the first-start dialogs, signs in.
  shift
  agent=$1 work=$2 email=$3 password=$4
  log="$work/agent.out"
  agent_pid=""
  stop_agent() { if [ -n "$agent_pid" ]; then kill "$agent_pid" 2>/dev/null || true; wait "$agent_pid" 2>/dev/null || true; fi; }
  trap stop_agent EXIT
  trap 'exit 143' INT TERM

  now_ms() { date +%s%3N; }
  # Waits until the agent's output holds a line with the text $1 (at most $2 seconds).
  wait_line() {
    local deadline=$(( $(now_ms) + $2 * 1000 ))
    while [ "$(now_ms)" -lt "$deadline" ]; do
      grep -qF -- "$1" "$log" 2>/dev/null && return 0
      kill -0 "$agent_pid" 2>/dev/null || { echo "agent exited while waiting for: $1" >&2; return 1; }
      sleep 0.02
    done
    echo "no line with \"$1\" in the agent's output within $2 s" >&2
    return 1
  }
  key() { xdotool key --clearmodifiers --delay 60 "$@"; sleep 0.3; }

  # Software rendering: Xvfb has no GPU and WebKit's compositing paints nothing there.
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  start_ms=$(now_ms)
  "$agent" > "$log" 2>&1 &
  agent_pid=$!
  echo "$agent_pid" > "$work/agent.pid"

  window=""
  for _ in $(seq 1 1500); do
    window=$(xdotool search --name '^Korvane$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$agent_pid" 2>/dev/null || { echo "agent exited before its window appeared" >&2; exit 1; }
    sleep 0.02
  done
  [ -n "$window" ] || { echo "window \"Korvane\" did not appear" >&2; exit 1; }
  window_ms=$(now_ms)
  # The interface's first native calls come from its start-up effects, which run once the
  # sign-in page is on screen and takes input.
  wait_line "Checking if Chrome for Testing is installed" 60
  ready_ms=$(now_ms)
  echo "MEASURE window created after $(( window_ms - start_ms )) ms; sign-in page interactive $(( ready_ms - window_ms )) ms after window creation"

  wait_line "Chrome for Testing found and verified" 30
  sleep 1.5
  xdotool windowfocus --sync "$window"
  import -window "$window" "$work/first-start.png" 2>/dev/null || true
  # "App Location Warning" (the binary is not under /usr or /opt): Escape closes it.
  key Escape
  # The consent dialog's Continue and, after it, the sign-in page's "Sign in" button span
  # the window's centre column; each is the lowest pixel in the primary colour (light or
  # dark theme) there. (Where the focus starts inside the dialog depends on which dialog
  # opened first, so counting Tab presses is not reliable.)
  lowest_primary_y() {
    local shot=$1 width height
    read -r width height < <(identify -format '%w %h\n' "$shot")
    convert "$shot" -crop "1x${height}+$(( width / 2 ))+0" +repage txt:- \
      | grep -iE '#(4F46E5|818CF8)' | tail -n 1 | sed -E 's/^0,([0-9]+):.*/\1/' || true
  }
  # Waits (at most $2 seconds) until the button is on screen, then clicks it. While it is not
  # there, something lies over it: on a first start on a fresh machine the web view starts
  # slowly and the location warning can open over the consent dialog at any moment, before
  # or after a fixed pause, so each round presses Escape and clicks the dimmed margin of the
  # window (both close the warning; the consent dialog and the sign-in page ignore them)
  # and looks again.
  # A third argument names a row the button must not be on (the one clicked before, whose
  # dialog may still be fading out).
  click_lowest_primary() {
    local shot="$work/$1.png" deadline=$(( $(now_ms) + ${2:-30} * 1000 )) cx cy
    while :; do
      import -window "$window" "$shot"
      cy=$(lowest_primary_y "$shot")
      [ "$cy" != "${3:-none}" ] || cy=""
      # The same place on two pictures in a row: the dialog has stopped moving.
      if [ -n "$cy" ] && [ "$cy" = "${last_cy:-}" ]; then break; fi
      last_cy=$cy
      [ "$(now_ms)" -lt "$deadline" ] || { echo "no $1 button on screen (see $shot)" >&2; return 1; }
      if [ -z "$cy" ]; then
        key Escape
        xdotool mousemove --window "$window" 8 8 click 1
      fi
      sleep 0.5
    done
    last_cy=""
    clicked_y=$cy
    cx=$(( $(identify -format '%w' "$shot") / 2 ))
    xdotool mousemove --window "$window" "$cx" "$(( cy - 4 ))" click 1
  }
  # The signed-in frame on screen: the sidebar's right border (light or dark theme) runs
  # down the whole window, and the sidebar's footer holds the user's round initials badge
  # in the primary colour.
  check_signed_in_frame() {
    local shot=$1 width height edge total rows primary
    read -r width height < <(identify -format '%w %h\n' "$shot")
    edge=$(convert "$shot" -crop "300x1+150+$(( height / 2 ))" +repage txt:- \
             | grep -iE '#(E2E8F0|1F2937)' | head -n 1 | sed -E 's/^([0-9]+),.*/\1/' || true)
    [ -n "$edge" ] || { echo "signed-in frame: no sidebar edge in $shot" >&2; return 1; }
    edge=$(( edge + 150 ))
    total=$(convert "$shot" -crop "1x${height}+${edge}+0" +repage txt:- | grep -c '^0,' || true)
    rows=$(convert "$shot" -crop "1x${height}+${edge}+0" +repage txt:- | grep -ciE '#(E2E8F0|1F2937)' || true)
    [ $(( rows * 10 )) -ge $(( total * 9 )) ] \
      || { echo "signed-in frame: the sidebar edge at x=$edge covers $rows of $total rows" >&2; return 1; }
    primary=$(convert "$shot" -crop "${edge}x200+0+$(( height - 200 ))" +repage txt:- | grep -ciE '#(4F46E5|818CF8)' || true)
    [ "$primary" -ge 200 ] || { echo "signed-in frame: no user badge in the sidebar footer ($primary pixels)" >&2; return 1; }
    echo "signed-in frame shown: sidebar ${edge} px wide, user badge in its footer"
  }
  click_lowest_primary consent
  # The consent dialog closes; the next button in the centre column is the sign-in page's.
  # (A location warning that opens only now is closed by the same rounds.)
  sleep 0.5
  click_lowest_primary sign-in 30 "$clicked_y"
  sleep 0.5
  xdotool type --delay 30 "$email"
  key Return
  xdotool type --delay 30 "$password"
  import -window "$window" "$work/before-submit.png" 2>/dev/null || true
  key Return

  if ! wait_line "Control channel connected" 30; then
    import -window "$window" "$work/failed.png" 2>/dev/null || true
    echo "---- agent output (last 40 lines) ----" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
  # Give the projects page time to load its list before the picture.
  sleep 3
  import -window "$window" "$work/signed-in.png"
  check_signed_in_frame "$work/signed-in.png" || exit 1
  grep -F "Control channel connected" "$log" | head -n 1
  # Tests that go on from the signed-in window (real_discovery_test.sh) add their steps here.
  if [ -n "${KORVANE_AFTER_SIGNIN:-}" ]; then
    # shellcheck source=/dev/null
    . "$KORVANE_AFTER_SIGNIN"
  fi
  exit 0
fi

src=$(cd "${1:?source dir}" && pwd)
build=$(cd "${2:?build dir}" && pwd)
agent=${3:?agent executable}
work=$(mktemp -d /tmp/korvane-signin.XXXXXX)
cloud_pid=""
xvfb_pid=""
cleanup() {
  local rc=$?
  if [ -s "$work/agent.pid" ]; then kill "$(cat "$work/agent.pid")" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    # xvfb-run and its children (the X server and the inner shell), by pid.
    local kids
    kids=$(pgrep -P "$xvfb_pid" || true)
    kill "$xvfb_pid" $kids 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [ -n "$cloud_pid" ]; then kill "$cloud_pid" 2>/dev/null || true; wait "$cloud_pid" 2>/dev/null || true; fi
  if [ "$rc" = 0 ]; then rm -rf "$work"; else echo "kept $work for inspection" >&2; fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' INT TERM

for tool in xvfb-run xdotool import node; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
t0=$(date +%s%3N)
# The first of the two ports that the fake cloud can listen on.
for port in 8000 3000; do
  : > "$work/cloud.out"
  node "$src/tests/fake-cloud/server.js" --port "$port" --host localhost > "$work/cloud.out" 2> "$work/cloud.err" &
  cloud_pid=$!
  for _ in $(seq 1 200); do
    [ -s "$work/cloud.out" ] && break
    kill -0 "$cloud_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$work/cloud.out" ] && break
  kill "$cloud_pid" 2>/dev/null || true
  wait "$cloud_pid" 2>/dev/null || true
  cloud_pid=""
  grep -q EADDRINUSE "$work/cloud.err" || break
  echo "port $port on localhost is busy" >&2
done
cloud=$(head -n 1 "$work/cloud.out")
[ -n "$cloud" ] || { echo "fake cloud did not start (the interface may reach it only at localhost:8000 or :3000): $(cat "$work/cloud.err")" >&2; exit 1; }
field() { node -e 'const v=JSON.parse(process.argv[1]); console.log(process.argv[2].split(".").reduce((o,k)=>o[k], v))' "$cloud" "$1"; }

# The interface against this cloud, in the build directory (interface/dist stays as it is).
dist="$build/signin-interface"
(
  cd "$src/interface"
  export NEXT_PUBLIC_SERVER_API_URL=$(field baseUrl)
  export NEXT_PUBLIC_BACKEND_URL=$(field backendUrl)
  export NEXT_PUBLIC_BACKEND_KEY=$(field backendKey)
  # The updater would ask the real release server; tests stay on this machine.
  export NEXT_PUBLIC_ENABLE_AUTO_UPDATE=false
  npx vite build --outDir "$dist" --emptyOutDir --logLevel warn
  node scripts/postbuild.mjs "$dist" >/dev/null
)
cmake --build "$build" --target korvane_signin_test_agent > "$work/build.out" 2>&1 || { tail -n 30 "$work/build.out" >&2; exit 1; }
t1=$(date +%s%3N)
echo "interface and agent built in $(( t1 - t0 )) ms"

# Fresh per-user directories; the browser engine counts as installed (Debian's chromium),
# so the first start shows the consent dialog in place of the engine download.
for d in home data config cache run; do mkdir -p "$work/$d"; chmod 700 "$work/$d"; done
data="$work/data/ai.korvane.desktop"
mkdir -p "$data/chrome-binaries"
chromium=$(command -v chromium || echo /usr/bin/chromium)
printf '{"platform":"linux64","buildId":"142.0.7444.59","executablePath":"%s","downloadedAt":"2026-01-01T00:00:00Z"}\n' \
  "$chromium" > "$data/chrome-binaries/chrome-info.json"

env -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run" \
  xvfb-run -a -s "-screen 0 1920x1200x24" bash "$0" --in-display "$agent" "$work" \
  "$(field demo.email)" "$(field demo.password)" &
xvfb_pid=$!
rc=0
wait "$xvfb_pid" || rc=$?
xvfb_pid=""
[ "$rc" = 0 ] || exit "$rc"

# The agent's log file holds the same line.
sleep 0.5
grep -rqF "Control channel connected" "$data/logs/" || { echo "the log files under $data/logs lack the connected line" >&2; exit 1; }
cp "$work/signed-in.png" "$build/real_signin.png"
echo "screenshot of the signed-in page: $build/real_signin.png"
echo "total $(( $(date +%s%3N) - t0 )) ms"
