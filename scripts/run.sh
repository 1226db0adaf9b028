#!/usr/bin/env bash
# Sets up, builds and starts the agent against a stand-in cloud on this machine (the fake
# cloud of tests/fake-cloud). Without a display the window runs on a virtual display
# (Xvfb); the lines printed before the agent starts say how to see it, what to do first
# and how to stop. The browser engine installs from a local archive made from Debian's
# chromium.
#
# The demo has its own build folder (build-demo/, with its own interface build), so that
# it and scripts/test.sh never rebuild each other's interface.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/build-steps.sh

demo_dir=${KORVANE_DEMO_DIR:-/tmp/korvane-demo}
build=${KORVANE_DEMO_BUILD_DIR:-$root/build-demo}
# The interface's content policy lets its pages reach a cloud on this machine only at
# http://localhost:8000 or http://localhost:3000: the first of these that is free is used.
cloud_ports=${KORVANE_DEMO_CLOUD_PORTS:-8000 3000}
mkdir -p "$demo_dir"

# Stopping: SIGINT, SIGTERM or SIGHUP to this script (a Ctrl+C or a hang-up of its
# terminal, or a kill of its pid) is passed on to the agent, which shuts down as on a
# window close; once it has ended, the stand-in cloud, the archive server and the virtual
# display are ended too. The agent and the servers run in sessions of their own (setsid),
# so a terminal's signal reaches them only through this script: the agent takes a second
# signal for a forced quit, and the display must outlive its window. A signal that comes
# during a step of the start-up (install-deps.sh, an npm ci, the build) ends that step and
# everything it started at once, then the rest.
#
# Each process's pid is recorded as soon as it has started, before any wait for it to be
# ready; `recorded` is the last one recorded. A signal that comes between a start and that
# record finds the new process in $!, and `starting` says what it is.
pids=()
agent_pid=""
step_pid=""
step_name=""
recorded=none
starting=""
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
# The state and start time of the process $1 into `state` and `since`, both empty once
# it has gone. Read by the shell itself: a subshell or a `cat` per call would start a
# process each time, and a wait that calls this every round would run longer than its
# clock says.
proc_state() {
  local stat="" fields
  state="" since=""
  { read -r stat < "/proc/$1/stat"; } 2>/dev/null || return 0
  read -r -a fields <<< "${stat##*) }"
  state=${fields[0]-} since=${fields[19]-}
}
# The time now in microseconds, from the shell's own clock.
now_us() { now=${EPOCHREALTIME//[!0-9]/}; }
# Ends the process $1 and every process under it: each is stopped before its children are
# listed, so that none of them starts another unseen; then all of them are sent SIGTERM
# and let go on to take it. What has not ended 5 s later by the clock (npm ci, for one,
# first takes back what it has installed) is killed.
end_tree() {
  local p now deadline state since
  local -a todo=("$1") all=() started=() children=() left=()
  while [ ${#todo[@]} -gt 0 ]; do
    p=${todo[-1]}
    unset 'todo[-1]'
    kill -STOP "$p" 2>/dev/null || continue
    proc_state "$p"
    all+=("$p")
    started+=("$since")
    mapfile -t children < <(pgrep -P "$p" || true)
    todo+=("${children[@]}")
  done
  [ ${#all[@]} -gt 0 ] || return 0
  kill -TERM "${all[@]}" 2>/dev/null || true
  kill -CONT "${all[@]}" 2>/dev/null || true
  now_us
  deadline=$(( now + 5000000 ))
  while :; do
    left=()
    for p in "${!all[@]}"; do
      proc_state "${all[p]}"
      case $state in "" | Z | X) ;; *) [ "$since" != "${started[p]}" ] || left+=("${all[p]}") ;; esac
    done
    [ ${#left[@]} -gt 0 ] || return 0
    now_us
    [ "$now" -lt "$deadline" ] || break
    # At most 0.1 s, never past the deadline.
    pause $(( deadline - now < 100000 ? deadline - now : 100000 ))
  done
  echo "run.sh: killing what did not end within 5 s of SIGTERM (pids ${left[*]})" >&2
  kill -KILL "${left[@]}" 2>/dev/null || true
}
# Waits $1 microseconds without starting a process: a read with a time limit from a pipe
# that nothing writes to (opened once, on first use). A signal cuts it short; its callers
# keep their time by the clock.
pause_fd=""
pause() {
  local seconds
  [ -n "$pause_fd" ] || exec {pause_fd}<> <(:)
  printf -v seconds '%d.%06d' $(( $1 / 1000000 )) $(( $1 % 1000000 ))
  read -r -t "$seconds" -u "$pause_fd" _ || true
}
# The signal being handled, once one has come.
ending=""
on_signal() {
  # A trap runs again, inside the one that is running, for a signal that comes meanwhile.
  # Such a signal changes nothing: the first ending runs to its end, kill included, and
  # its signal gives the exit status. Only an agent that runs is passed it (it takes a
  # second signal for a forced quit).
  if [ -n "$ending" ]; then
    if [ -n "$agent_pid" ] && [ -z "$step_pid" ]; then kill -s "$1" "$agent_pid" 2>/dev/null || true; fi
    return 0
  fi
  ending=$1
  if [ "${!:-none}" != "$recorded" ]; then
    case $starting in
      agent) agent_pid=$! ;;
      step) step_pid=$! ;;
      *) pids+=("$!") ;;
    esac
  fi
  if [ -n "$step_pid" ]; then
    echo "run.sh: SIG$1: ending $step_name and what it started" >&2
    end_tree "$step_pid"
    wait "$step_pid" 2>/dev/null || true
  fi
  if [ -n "$agent_pid" ]; then
    kill -s "$1" "$agent_pid" 2>/dev/null || true
    while kill -0 "$agent_pid" 2>/dev/null; do wait "$agent_pid" 2>/dev/null || true; done
  fi
  exit "$2"
}
trap cleanup EXIT
trap 'on_signal INT 130' INT
trap 'on_signal TERM 143' TERM
trap 'on_signal HUP 129' HUP

fail() {
  echo "run.sh: $*" >&2
  exit 1
}

# Runs a step of the start-up, "${@:2}", named $1, in the background: a signal's trap then
# runs at once, where it would wait for a command in the foreground to end.
step() {
  local rc=0
  step_name=$1
  starting=step
  "${@:2}" &
  step_pid=$!
  recorded=$step_pid
  starting=""
  wait "$step_pid" || rc=$?
  step_pid=""
  return "$rc"
}

step "the set-up (scripts/install-deps.sh)" scripts/install-deps.sh

# Waits until the file $2 holds $3 lines (the server listens) while the process $1 runs,
# at most $4 seconds by the clock.
wait_ready() {
  local pid=$1 out=$2 lines=$3 now deadline
  now_us
  deadline=$(( now + $4 * 1000000 ))
  while :; do
    [ "$(wc -l < "$out")" -ge "$lines" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    now_us
    [ "$now" -lt "$deadline" ] || return 1
    pause 100000
  done
}

# The stand-in cloud. Its backend key is one for every start (the interface built against
# it embeds it, and a new key would build it anew); KORVANE_DEMO_BACKEND_KEY sets another.
# It is the stand-in's publishable key, which every page of the interface carries anyway.
demo_backend_key=${KORVANE_DEMO_BACKEND_KEY:-sb_publishable_korvane_demo}
step "npm ci of the stand-in cloud" npm_ci_once tests/fake-cloud >/dev/null
cloud=""
busy=()
for port in $cloud_ports; do
  : > "$demo_dir/cloud.out"
  : > "$demo_dir/cloud.err"
  setsid node tests/fake-cloud/server.js --port "$port" --host localhost --backend-key "$demo_backend_key" \
    > "$demo_dir/cloud.out" 2> "$demo_dir/cloud.err" &
  pid=$!
  pids+=("$pid")
  recorded=$pid
  if wait_ready "$pid" "$demo_dir/cloud.out" 1 20; then
    cloud=$(head -n 1 "$demo_dir/cloud.out")
    break
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset 'pids[-1]'
  if grep -q EADDRINUSE "$demo_dir/cloud.err"; then
    echo "run.sh: port $port on localhost is busy" >&2
    busy+=("$port")
    continue
  fi
  fail "the stand-in cloud did not start on port $port: $(cat "$demo_dir/cloud.err")"
done
if [ -z "$cloud" ]; then
  fail "no port for the stand-in cloud (busy on localhost: ${busy[*]}). The interface may reach a cloud on this machine only at localhost:8000 or localhost:3000; stop what listens there (ss -ltnp 'sport = :${busy[0]}' shows it) and run again."
fi
field() { node -e 'const v=JSON.parse(process.argv[1]); console.log(process.argv[2].split(".").reduce((o,k)=>o[k], v))' "$cloud" "$1"; }

# The interface is built against the stand-in cloud, into the demo's build folder.
export NEXT_PUBLIC_SERVER_API_URL=$(field baseUrl)
export NEXT_PUBLIC_BACKEND_URL=$(field backendUrl)
export NEXT_PUBLIC_BACKEND_KEY=$(field backendKey)
# No release server stands in here: the updater stays out of this build.
export NEXT_PUBLIC_ENABLE_AUTO_UPDATE=false
# The stand-in's stored images (screenshots, visual context) come from its own http
# origin on this machine: the demo build's policy admits it in img-src.
export KORVANE_DEMO_IMG_SRC=$NEXT_PUBLIC_BACKEND_URL
# KORVANE_DEMO_AGENT: an agent already built, started in place of building one (the
# tests of this script use it).
agent=${KORVANE_DEMO_AGENT:-}
if [ -z "$agent" ]; then
  # A second start builds only what has changed (scripts/build.sh).
  step "the build (scripts/build.sh)" scripts/build.sh "$build" "$build/interface-dist" korvane_qa_agent
  agent=$build/korvane_qa_agent
fi

# The browser-engine archive, on a free port.
: > "$demo_dir/browser.out"
setsid scripts/demo-browser-server.sh "$demo_dir/browser" 0 > "$demo_dir/browser.out" 2> "$demo_dir/browser.err" &
pid=$!
pids+=("$pid")
recorded=$pid
wait_ready "$pid" "$demo_dir/browser.out" 2 120 ||
  fail "the browser-engine archive server did not start: $(tail -n 5 "$demo_dir/browser.err")"
export SSL_CERT_FILE=$(sed -n 1p "$demo_dir/browser.out")
export CHROME_DOWNLOAD_BASE_URL=$(sed -n 2p "$demo_dir/browser.out")

# The display: the caller's, else a virtual one.
if [ -n "${DISPLAY:-}" ]; then
  where="on your display $DISPLAY"
  see=""
else
  : > "$demo_dir/display"
  setsid Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3> "$demo_dir/display" > "$demo_dir/xvfb.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  recorded=$pid
  wait_ready "$pid" "$demo_dir/display" 1 20 || fail "Xvfb did not start: $(tail -n 5 "$demo_dir/xvfb.log")"
  export DISPLAY=:$(head -n 1 "$demo_dir/display")
  # Xvfb has no GPU, and WebKit's compositing paints nothing there.
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  where="on the virtual display $DISPLAY (Xvfb): nothing shows on your screen"
  see="
  See it:          DISPLAY=$DISPLAY import -window root $demo_dir/screen.png   (a picture of the window; open it)
                   or type and click into it: DISPLAY=$DISPLAY xdotool ...
                   To use the window yourself, run scripts/run.sh where DISPLAY is set
                   (a desktop session, or ssh -X): the window then opens there."
fi

logs="${XDG_DATA_HOME:-$HOME/.local/share}/ai.korvane.desktop/logs"
# Also kept in a file: the agent's own output follows on the terminal.
tee "$demo_dir/how-to.txt" <<EOF

Korvane QA Agent, against the stand-in cloud
  Stand-in cloud:  $NEXT_PUBLIC_SERVER_API_URL   (its log: $demo_dir/cloud.err)
  Demo account:    $(field demo.email)   password: $(field demo.password)
  Window:          $where$see
  First:           the dialogs of a first start, in whatever order they come:
                   - "App Location Warning" (a build run from its build folder): "Dismiss".
                   - "Browser Engine Setup" (no browser engine installed yet): press
                     "Download Chrome for Testing"; it installs from the local archive at
                     $CHROME_DOWNLOAD_BASE_URL and the page reloads.
                   - "Welcome to Korvane": choose what to allow, press "Continue".
                   Then sign in with the demo account above; the dot beside the version in
                   the sidebar turns green once the agent is connected to the stand-in cloud.
  Then, each job:  the stand-in cloud plays them all (a few seconds each).
                   1. Discovery Sessions, New Discovery, with the address
                      $NEXT_PUBLIC_SERVER_API_URL/fixture/shop/ : it drives the agent's
                      browser through its demo shop, live in the window; the session's
                      pages and screenshots fill in.
                   2. On the finished session, "Generate Test Flows", then "Generate Flows":
                      flows made from the visited pages; Test Flows announces and
                      highlights them (a journey through the shop, its contact form).
                   3. A flow, "Run", "Run Test": the browser opens, the live view and each
                      step's progress run, then the step results with their screenshots.
                      The journey passes; the contact form fails its last assertion (the
                      shop shows no confirmation). "Stop" cancels a run and closes its browser.
                   4. A flow, "Refine": its steps get descriptions and assertions.
                      "Edge Cases", "Generate": new flows with hostile input under it.
                   5. User Personas, "Generate with AI": personas for the address given,
                      shown in the dialog.
                   Slower or faster: FAKE_CLOUD_JOB_STEP_MS (ms per step, default 1500)
                   and FAKE_CLOUD_DISCOVERY_STEP_MS (ms per page, default 2500).
  Stop:            Ctrl+C here (ends the agent, the stand-in cloud, the archive server and
                   the virtual display).
  Agent logs:      $logs
  These lines:     $demo_dir/how-to.txt

EOF

# In the background, so that this script's traps run while the agent does.
starting=agent
setsid "$agent" &
agent_pid=$!
rc=0
wait "$agent_pid" || rc=$?
agent_pid=""
exit "$rc"
