#!/usr/bin/env bash
# Screenshots of what Zan paints, for a person to look at: a sample form, a
# draw demo and the console window, each on a virtual screen with the openbox
# window manager and without one.
#   tests/gui/screenshots.sh [zan executable] [output folder, build/screenshots]
# writes form-wm.png, form-bare.png, draw-wm.png, draw-bare.png,
# console-wm.png and console-bare.png. Needs xvfb-run, openbox, xdotool and
# ImageMagick.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zan=$(realpath "${1:-$here/../../build/zan}")
out=$(realpath -m "${2:-$here/../../build/screenshots}")
mkdir -p "$out"
export GDK_SCALE=1 GDK_DPI_SCALE=1 NO_AT_BRIDGE=1 FONTCONFIG_FILE="$here/fonts.conf"
# The console keeps its settings under HOME: a fresh one each time.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# shoot NAME WM COMMAND...: runs the command on a new screen, lets it paint,
# types what $keys holds, and saves the screen as NAME-WM.png.
shoot() {
    local name=$1 wm=$2
    shift 2
    HOME=$home xvfb-run -a -s "-screen 0 800x600x24 -dpi 96" bash -c '
        out=$1 wm=$2 keys=$3
        shift 3
        if [ "$wm" = wm ]; then openbox & sleep 1; fi
        "$@" < /dev/null > /dev/null 2>&1 & pid=$!
        sleep 6
        if [ -n "$keys" ]; then
            xdotool type --delay 40 "$keys"
            xdotool key Return
            xdotool type --delay 40 "reverse \"tfel\""
            sleep 1
        fi
        import -window root "$out"
        kill $pid 2> /dev/null || true
    ' shoot "$out/$name-$wm.png" "$wm" "${keys:-}" "$@"
    echo "$out/$name-$wm.png"
}

for wm in wm bare; do
    keys="" shoot form $wm "$zan" "$here/shots/form.zan"
    keys="" shoot draw $wm "$zan" "$here/shots/draw.zan"
    keys="print {first line} loop 3 [print now/date]" shoot console $wm "$zan"
done
