# Sourced by the window tests' steps: finding things on a screenshot of the window by the
# primary colour (light or dark theme), which marks the active sidebar entry and the main
# buttons. Uses $window and $work of real_signin_test.sh.
primary='#(4F46E5|818CF8)'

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
