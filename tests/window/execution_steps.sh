# Sourced by real_signin_test.sh inside the display once the window is signed in; uses its
# $window, $work, $log, key and wait_line. Reaches the flow library through the sidebar and
# the flow through the keyboard: the tab stops of the library are, after the sidebar's
# "Test Flows", "Test Executions", the user menu, "Progress Updates", the connection
# indicator, the header's sidebar toggle, "New Flow", "Generate Flows", the search field and
# then the tree's flows; the
# selected flow's "Run" follows the tree (the second flow and the tree's resize handle lie
# between); the run dialog opens on its profile picker, and "Run Test" is the fifth tab
# stop after it (the manage button, "Manage profiles", the persona, "Cancel").
. "$(dirname "${BASH_SOURCE[0]}")/screen_helpers.sh"
read -r win_w win_h < <(identify -format '%w %h\n' "$work/signed-in.png")

# 0. The flows a generation makes from a full visit of the demo shop: the journey first.
curl -fsS -X POST "$cloud_url/__test/tasks/shop-flows" -d '{}' > "$work/flows.json"
journey=$(field_of '.flows[0].name' < "$work/flows.json")
echo "flows of the demo shop stored; running \"$journey\""

# 1. The sidebar: "Home" is the active entry (primary text). Focus it with a click and move
#    three entries down with Tab (personas, discovery sessions, test flows).
nav_band="250x$(( win_h - 390 ))+0+140"
read -r hx0 hy0 hx1 hy1 < <(primary_box "$work/signed-in.png" "$nav_band") \
  || { echo "no active sidebar entry on screen (see $work/signed-in.png)" >&2; exit 1; }
xdotool mousemove --window "$window" $(( (hx0 + hx1) / 2 )) $(( (hy0 + hy1) / 2 )) click 1
sleep 0.5
key Tab Tab Tab
key Return
sleep 2.5
shot=$(shot_of flows)
read -r fx0 fy0 fx1 fy1 < <(primary_box "$shot" "$nav_band") || true
if [ -z "${fy0:-}" ] || [ "$fy0" -le "$(( hy1 + 60 ))" ]; then
  echo "the sidebar did not lead to the flow library (see $shot)" >&2
  exit 1
fi

# 2. The first flow of the tree, then its "Run", then the dialog's "Run Test".
for _ in 1 2 3 4 5 6 7 8 9; do key Tab; done
key Return
sleep 1.5
import -window "$window" "$work/flow-selected.png" 2>/dev/null || true
key Tab Tab Tab
key Return
sleep 1.5
import -window "$window" "$work/run-dialog.png" 2>/dev/null || true
# The run waits after its second step (on the product list, cyan header) until the live
# view has shown that page, however long the screencast's start took.
hold_job execution 2
key Tab Tab Tab Tab Tab
key Return
if ! wait_line "Screencast started for execution" 60; then
  import -window "$window" "$work/execution-failed.png" 2>/dev/null || true
  tail -n 40 "$log" >&2
  exit 1
fi
grep -F "Received launch_browser" "$log" | tail -n 1
# The details page: the live view of the driven shop and the step progress; two steps in.
wait_held execution 60
wait_live_view "$KORVANE_SHOT_DIR/real_execution_live.png" '#0891b2' 30
echo "screenshot of the live run: $KORVANE_SHOT_DIR/real_execution_live.png"
release_job execution

# 3. The end: the agent closes the browser, the page reloads the run with its step results.
wait_line "Cleanup successful for execution" 120
sleep 3
import -window "$window" "$KORVANE_SHOT_DIR/real_execution_done.png"
echo "screenshot of the finished run: $KORVANE_SHOT_DIR/real_execution_done.png"
curl -fsS "$cloud_url/__test/execution/runs" > "$work/runs.json"
outcome=$(field_of '.at(-1).outcome' < "$work/runs.json")
steps=$(field_of '.at(-1).steps.join(", ")' < "$work/runs.json")
echo "the run: $steps"
[ "$outcome" = completed ] || { echo "the run ended \"$outcome\", not completed" >&2; exit 1; }
