#!/bin/bash
# Runs the differential comparison over a range of generator seeds:
#   tests/differential/sweep.sh ZAN FIRST LAST
# and prints each seed whose programs differ (with compare.cmake's report) or
# that did not finish in two minutes either way (some seeds make very long
# loops by poking a loop count).
set -u
zan=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
failed=0
for ((seed = $2; seed <= $3; ++seed)); do
    report=$(ZAN_SEED=$seed timeout 120 cmake -DZAN="$zan" -DSCRIPT="$here/programs.zan" \
             -P "$here/compare.cmake" 2>&1)
    case $? in
        0) ;;
        124) echo "seed $seed: did not finish" ;;
        *) echo "seed $seed differs:"; echo "$report"; failed=1 ;;
    esac
done
exit $failed
