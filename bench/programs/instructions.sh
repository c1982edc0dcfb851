#!/bin/sh
# Instructions each run.sh program takes under callgrind, for one zan or two
# side by side: timings on a shared machine swing, instruction counts do not.
# A peer (lua5.4, python3) as the second runs its own twin of each program
# and the last column is then the first's count over the peer's.
# Usage: bench/programs/instructions.sh ZAN [OTHER_ZAN | lua5.4 | python3];
# NAMES="fib loop" picks programs.
set -u
here=$(cd "$(dirname "$0")" && pwd)
count() {
    case $(basename "$1") in lua*) ext=lua ;; python*) ext=py ;; *) ext=zan ;; esac
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" "$here/$2.$ext" >/dev/null 2>"$out"
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$out"
    rm -f "$out"
}
change=change
case $(basename "${2:-zan}") in lua*|python*) change=ratio ;; esac
printf "%-9s %15s %15s %8s\n" program first second "$change"
for name in ${NAMES:-fib loop call object float dispatch refine foreach block string sort native recurse remainder switch method}; do
    a=$(count "$1" "$name")
    if [ $# -gt 1 ]; then
        b=$(count "$2" "$name")
        if [ "$change" = ratio ]; then
            c=$(echo "$a $b" | awk '{ printf "%.2f", $1 / $2 }')
        else
            c=$(echo "$a $b" | awk '{ printf "%+.2f%%", ($2 - $1) * 100 / $1 }')
        fi
        printf "%-9s %15s %15s %8s\n" "$name" "$a" "$b" "$c"
    else
        printf "%-9s %15s\n" "$name" "$a"
    fi
done
