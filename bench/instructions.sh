#!/bin/sh
# Instructions each run.sh program takes under callgrind, for one zan or two
# side by side: timings on a shared machine swing, instruction counts do not.
# Usage: bench/instructions.sh ZAN [OTHER_ZAN]; NAMES="fib loop" picks programs.
set -u
here=$(cd "$(dirname "$0")" && pwd)
count() {
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" "$here/$2.zan" >/dev/null 2>"$out"
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$out"
    rm -f "$out"
}
printf "%-9s %15s %15s %8s\n" program first second change
for name in ${NAMES:-fib loop call object float dispatch refine foreach block string sort}; do
    a=$(count "$1" "$name")
    if [ $# -gt 1 ]; then
        b=$(count "$2" "$name")
        printf "%-9s %15s %15s %8s\n" "$name" "$a" "$b" "$(echo "$a $b" | awk '{ printf "%+.2f%%", ($2 - $1) * 100 / $1 }')"
    else
        printf "%-9s %15s\n" "$name" "$a"
    fi
done
