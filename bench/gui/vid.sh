#!/bin/sh
# `layout` of 1,000 faces (buttons, texts and fields with text, in 100 panels of
# ten) next to PyGObject building the same GTK 3 widget tree (a GtkFixed per
# panel) and asking each widget its preferred size. Both run under one virtual
# X server with the test fonts; each side times its own work in-process, best
# of RUNS (default 5). Usage: bench/gui/vid.sh [--instructions] [path/to/zan]
#
# --instructions counts instructions under callgrind instead (steady on a
# loaded machine): each side's run building the tree twice less its run
# building it once, so start-up and the first build's set-up drop out.
set -eu
count=no
if [ "${1:-}" = --instructions ]; then count=yes; shift; fi
here=$(cd "$(dirname "$0")" && pwd)
zan=${1:-$here/../../build/zan}
runs=${RUNS:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export FONTCONFIG_FILE="$here/../../tests/gui/fonts.conf" GDK_SCALE=1 GDK_DPI_SCALE=1 NO_AT_BRIDGE=1

cat > "$tmp/vid.zan" <<ZAN
Zan [title: "layout of 1,000 faces"]
spec: copy []
repeat p 100 [
    page: copy []
    repeat i 10 [
        n: (p - 1) * 10 + i
        append page pick [button text field] i % 3 + 1
        append page rejoin ["item " n]
        if i = 5 [append page 'return]
    ]
    append spec 'panel
    append/only spec page
    if p % 10 = 0 [append spec 'return]
]
best: none
loop $runs [
    t: dt [w: layout spec]
    if any [none? best t < best] [best: t]
]
faces: 0
foreach p w/pane [faces: faces + length? p/pane]
measured: either error? try [size-text/with make face! [type: 'text] "x"] [0] [1]
print [faces to integer! 1000000 * to float! best measured]
ZAN

cat > "$tmp/gtk.py" <<'PY'
import sys, time
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk
runs = int(sys.argv[1])
kinds = [Gtk.Button, Gtk.Label, Gtk.Entry]
def build():
    win = Gtk.Window()
    outer = Gtk.Fixed()
    win.add(outer)
    count = 0
    for p in range(100):
        panel = Gtk.Fixed()
        outer.put(panel, (p % 10) * 200, (p // 10) * 100)
        for i in range(1, 11):
            n = p * 10 + i
            kind = kinds[(i % 3)]
            w = kind(label='item %d' % n) if kind is not Gtk.Entry else Gtk.Entry(text='item %d' % n)
            panel.put(w, (i - 1) % 5 * 90, (i - 1) // 5 * 30)
            w.get_preferred_size()
            count += 1
        panel.get_preferred_size()
    return win, count
best = None
for _ in range(runs):
    t = time.perf_counter()
    win, count = build()
    t = time.perf_counter() - t
    win.destroy()
    best = t if best is None or t < best else best
print(count, int(best * 1e6))
PY

if [ $count = yes ]; then
  command -v valgrind >/dev/null || { echo "--instructions needs valgrind" >&2; exit 1; }
  sed -i "s/^loop [0-9]* \\[/loop (to integer! system\\/options\\/args\\/1) [/" "$tmp/vid.zan"
  cat > "$tmp/count.sh" <<SH
for n in 1 2; do
  valgrind --tool=callgrind --callgrind-out-file="$tmp/z\$n.out" "$zan" "$tmp/vid.zan" \$n >/dev/null 2>"$tmp/z\$n.err"
  valgrind --tool=callgrind --callgrind-out-file="$tmp/p\$n.out" /usr/bin/python3 "$tmp/gtk.py" \$n >/dev/null 2>"$tmp/p\$n.err"
done
SH
  xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" sh "$tmp/count.sh"
  ir() { sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$tmp/$1.err"; }
  z=$(( $(ir z2) - $(ir z1) )) p=$(( $(ir p2) - $(ir p1) ))
  awk -v z="$z" -v p="$p" 'BEGIN { printf "instructions a face: zan %.0fK, PyGObject %.0fK, zan/py %.2f\n", z / 1000000, p / 1000000, z / p }'
  exit 0
fi

cat > "$tmp/both.sh" <<SH
"$zan" "$tmp/vid.zan" > "$tmp/zan.txt"
/usr/bin/python3 "$tmp/gtk.py" $runs > "$tmp/py.txt"
SH
xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" sh "$tmp/both.sh"
read zf zt measured < "$tmp/zan.txt"
read pf pt < "$tmp/py.txt"
echo "faces: zan $zf, PyGObject $pf"
[ "$measured" = 1 ] || echo "note: the back end cannot measure text yet, so layout sized no text"
awk -v z="$zt" -v p="$pt" 'BEGIN { printf "layout %.1f ms, PyGObject %.1f ms, zan/py %.2f\n", z / 1000, p / 1000, z / p }'
