#!/bin/sh
# screenshot-tour.sh OUTPUT_FOLDER
# Inside a display world (tests/tools/display-run): starts the agent and the
# tray with "/show", runs tray_tour.exe and takes each picture that it asks
# for from the X display (xwd), cut to the window and written as PNG; moves
# the X pointer where it asks (xdotool).
set -e
out=$1
bin=$(cd "$(dirname "$0")/../../build/bin" && pwd)
wine "$bin/nimbagent.exe" >"$out/agent.log" 2>&1 &
for i in $(seq 1 100); do
    wine reg query 'HKLM\Software\Tarvo\DDNS' /v AdminPort >/dev/null 2>&1 && break
    sleep 0.2
done
wine "$bin/nimbpanel.exe" /show >/dev/null 2>&1 &
status=0
cr=$(printf '\r')
wine "$bin/tray_tour.exe" "$out" | {
    while read -r word name left top right bottom; do
        bottom=${bottom%"$cr"}
        if [ "$word" = pointer ]; then
            xdotool mousemove "$name" "${left%"$cr"}"
            continue
        fi
        if [ "$word" != shot ]; then
            echo "tray_tour: $word $name" >&2
            continue
        fi
        xwd -root -silent | xwdtopnm 2>/dev/null |
            pamcut -left "$left" -top "$top" -right $((right - 1)) -bottom $((bottom - 1)) |
            pnmtopng >"$out/$name.png.part"
        mv "$out/$name.png.part" "$out/$name.png"
        echo "$out/$name.png"
    done
} || status=$?
exit $status
