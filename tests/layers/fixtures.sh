#!/usr/bin/env bash
# The layer checks refuse what they are for: the include check a fixture tree
# whose lower layer includes the upper one (tests/layers/upward/), the link
# check the runtime layer's archive with calls_up.cpp's object added, which
# calls the datatypes layer (and accept that object in the datatypes layer).
#
#   tests/layers/fixtures.sh ROOT WORK_DIR "COMPILER [FLAGS...]" "LIBRARIES" RUNTIME_ARCHIVE DATATYPES_ARCHIVE
set -uo pipefail
root=$1 work=$2 compiler=$3 libraries=$4 runtime=$5 datatypes=$6
here=$(dirname "$0")
failed=0
fail() { echo "FAILED: $1"; failed=1; }

# expect NAME STATUS EXPECTED COMMAND...: the command ends with STATUS and prints
# EXPECTED (when STATUS is 1, at least the lines of EXPECTED).
expect() {
  local name=$1 status=$2 expected=$3 got code
  shift 3
  got=$("$@" 2>&1)
  code=$?
  [ "$code" -eq "$status" ] || fail "$name: status $code, not $status; printed:"$'\n'"$got"
  if [ "$status" -eq 0 ]; then return; fi
  while IFS= read -r line; do
    grep -qxF -- "$line" <<< "$got" || fail "$name: no line \"$line\" in:"$'\n'"$got"
  done <<< "$expected"
}

expect "includes up, relative and from the top" 1 \
'low/relative.cpp:5: includes "../high/sub/value.h" (high/sub/value.h), of the high layer, above the low layer
low/relative.cpp:6: includes "high/sub/value.h" (high/sub/value.h), of the high layer, above the low layer
low/rooted.h:3: includes "high/sub/value.h" (high/sub/value.h), of the high layer, above the low layer
3 includes reach up the layers' \
  bash "$here/check_includes.sh" "$here/upward" low=low high=high
expect "includes down only" 0 "" bash "$here/check_includes.sh" "$here/upward" low=low

rm -rf "$work"
mkdir -p "$work"
# shellcheck disable=SC2086  # the compiler's flags are a list
$compiler -std=c++20 -fPIC -c -I"$root" -o "$work/calls_up.o" "$here/calls_up.cpp" || fail "calls_up.cpp does not compile"
cp "$runtime" "$work/runtime.a" && cp "$datatypes" "$work/datatypes.a"
ar rs "$work/runtime.a" "$work/calls_up.o" && ar rs "$work/datatypes.a" "$work/calls_up.o"
expect "a call up" 1 \
  "the runtime layer refers to zan::context::global(), which the datatypes layer above it defines" \
  bash "$here/check_links.sh" runtime "$work/out" "$compiler" "$libraries" \
       runtime="$work/runtime.a" datatypes="$datatypes"
expect "the same call within its layer" 0 "" \
  bash "$here/check_links.sh" datatypes "$work/out" "$compiler" "$libraries" \
       runtime="$runtime" datatypes="$work/datatypes.a"
exit $failed
