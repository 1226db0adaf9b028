# Sourced by real_signin_test.sh inside the display once the window is signed in; uses its
# $window, $work, $log, key and wait_line. Finds its way by the primary colour and sees the
# live view by the colour of the page the fake cloud holds the job on (screen_helpers.sh).
. "$(dirname "${BASH_SOURCE[0]}")/screen_helpers.sh"
read -r win_w win_h < <(identify -format '%w %h\n' "$work/signed-in.png")

# 1. The sidebar: "Home" is the active entry (primary text). Focus it with a click and move
#    two entries down with Tab ("User Personas", then "Discovery Sessions").
nav_band="250x$(( win_h - 390 ))+0+140"
read -r hx0 hy0 hx1 hy1 < <(primary_box "$work/signed-in.png" "$nav_band") \
  || { echo "no active sidebar entry on screen (see $work/signed-in.png)" >&2; exit 1; }
xdotool mousemove --window "$window" $(( (hx0 + hx1) / 2 )) $(( (hy0 + hy1) / 2 )) click 1
sleep 0.5
key Tab
key Tab
key Return
sleep 2
shot=$(shot_of sessions)
read -r sx0 sy0 sx1 sy1 < <(primary_box "$shot" "$nav_band") || true
if [ -z "${sy0:-}" ] || [ "$sy0" -le "$hy1" ]; then
  echo "the sidebar did not lead to the discovery sessions (see $shot)" >&2
  exit 1
fi

# 2. "New Discovery": the topmost primary button of the page.
read -r bx0 by0 bx1 by1 < <(primary_box "$shot" "$(( win_w - 300 ))x220+300+0") \
  || { echo "no New Discovery button on screen (see $shot)" >&2; exit 1; }
xdotool mousemove --window "$window" $(( (bx0 + bx1) / 2 )) $(( (by0 + by1) / 2 )) click 1
sleep 2

# 3. The form takes the start address in its focused first field; Return starts the discovery.
#    The fake cloud navigates at once, as the real one does, so the screencast's start may
#    meet the page between two documents and be tried again; the job waits on its second
#    page (the product list, cyan header) until the live view has shown that page.
hold_job discovery 2
xdotool type --delay 20 "http://localhost:8000/fixture/shop/"
import -window "$window" "$work/discovery-form.png" 2>/dev/null || true
key Return
if ! wait_line "Screencast started for discovery" 60; then
  import -window "$window" "$work/discovery-failed.png" 2>/dev/null || true
  tail -n 40 "$log" >&2
  exit 1
fi
grep -F "Received launch_browser" "$log" | head -n 1
wait_held discovery 60
wait_live_view "$KORVANE_SHOT_DIR/real_discovery_live.png" '#0891b2' 30
echo "screenshot of the live view: $KORVANE_SHOT_DIR/real_discovery_live.png"
release_job discovery

# 4. Completion: the agent closes the browser and the page moves to the sessions list.
wait_line "Cleanup successful for session" 90
sleep 3
import -window "$window" "$KORVANE_SHOT_DIR/real_discovery_done.png"
echo "screenshot after completion: $KORVANE_SHOT_DIR/real_discovery_done.png"
