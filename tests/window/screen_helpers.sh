# Sourced by the window tests' steps: finding things on a screenshot of the window by the
# primary colour (light or dark theme), which marks the active sidebar entry and the main
# buttons; the live view of the browser that the fake cloud drives, seen by the colour of
# the page it holds the job on. Uses $window, $work and $log of real_signin_test.sh.
primary='#(4F46E5|818CF8)'
cloud_url=$(head -n 1 "$work/cloud.out" | sed -E 's/.*"baseUrl":"([^"]+)".*/\1/')
field_of() { node -e 'const v=JSON.parse(require("fs").readFileSync(0,"utf8")); console.log(eval("v"+process.argv[1]))' "$1"; }

# Bounding box "x0 y0 x1 y1" of the topmost primary-coloured thing inside a region of a
# screenshot: the primary pixels within 40 rows of the first one.
primary_box() {
  local shot=$1 geometry=$2 ox oy
  ox=${geometry#*+}; oy=${ox#*+}; ox=${ox%%+*}
  convert "$shot" -crop "$geometry" +repage txt:- | grep -iE "$primary" \
    | sed -E 's/^([0-9]+),([0-9]+):.*/\1 \2/' | sort -k2,2n -k1,1n \
    | awk -v ox="$ox" -v oy="$oy" 'NR==1{x0=$1;x1=$1;y0=$2;y1=$2} $2<=y0+40 {if($1<x0)x0=$1; if($1>x1)x1=$1; if($2>y1)y1=$2}
        END{if(NR) print x0+ox, y0+oy, x1+ox, y1+oy}'
}

shot_of() { import -window "$window" "$work/$1.png"; echo "$work/$1.png"; }

# Pixels of a screenshot within a few percent of a colour (frames are JPEG pictures).
colour_pixels() {
  convert "$1" -alpha off -fuzz 10% -fill black +opaque "$2" -fill white -opaque "$2" \
    -format '%[fx:int(mean*w*h+0.5)]' info:
}

# The fake cloud's job ($1: discovery or execution) stays after its step $2 until released,
# so that what the window shows of it does not depend on how long anything took.
hold_job() { curl -fsS -X POST "$cloud_url/__test/$1/config" -d "{\"holdAfter\":$2}" > /dev/null; }
release_job() { curl -fsS -X POST "$cloud_url/__test/$1/release" -d '{}' > /dev/null; }
# Waits (at most $2 seconds) until the newest run of the job $1 is held.
wait_held() {
  local deadline=$(( $(date +%s) + $2 ))
  while [ "$(curl -fsS "$cloud_url/__test/$1/runs" | field_of '.at(-1)?.held === true')" != true ]; do
    [ "$(date +%s)" -lt "$deadline" ] || { echo "the fake cloud's $1 was not held within $2 s" >&2; return 1; }
    sleep 0.2
  done
}

# Waits (at most $3 seconds) until the window's live view shows the page whose header has
# the colour $2 (at least 3000 pixels of it; the interface has none), and keeps that
# screenshot as $1. A screencast that never started leaves the placeholder there.
wait_live_view() {
  local deadline=$(( $(date +%s) + $3 )) n
  while :; do
    import -window "$window" "$1"
    n=$(colour_pixels "$1" "$2")
    [ "$n" -ge 3000 ] && { echo "the live view shows the held page ($n pixels of $2)"; return 0; }
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "the live view did not show the held page within $3 s ($n pixels of $2; see $1)" >&2
      grep -F "[SCREENCAST]" "$log" | tail -n 5 >&2
      return 1
    fi
    sleep 0.5
  done
}
