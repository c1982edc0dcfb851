#!/usr/bin/env bash
# Set-up, build and test in one place.
#   ./make.sh run [script args...]   install what is missing, build, start zan
#   ./make.sh test                   install what is missing, build, run every test
set -euo pipefail
# A script named to `run` is found from where the user stands, and zan runs there.
here=$PWD
cd "$(dirname "$0")"
repo=$PWD

packages=(g++ cmake ninja-build googletest libgtest-dev zlib1g-dev libssl-dev libcurl4-openssl-dev
  libgtk-3-dev pkg-config libpng-dev libturbojpeg0-dev libgif-dev libtiff-dev)
# The decoders of outside data are fuzzed with clang's libFuzzer.
test_packages=(clang libclang-rt-dev)
# The HTTP tests talk to a Python server.
test_packages+=(python3)
# The vector benchmark compares with numpy.
test_packages+=(python3-numpy)
# The clipboard tests run under a virtual X server and check with xclip.
test_packages+=(xvfb xauth xclip)
# The GUI event tests press keys and click with xdotool; the console window is
# also driven under a window manager, found with xprop and xwininfo.
test_packages+=(xdotool openbox x11-utils)
# tools/draw_ref.py draws the draw tests' reference pixels with pycairo.
test_packages+=(python3-cairo)
# tools/paint_ref.py lays out text with PangoCairo; the paint tests read the
# screen back with ImageMagick's import.
test_packages+=(python3-gi-cairo gir1.2-pango-1.0 imagemagick)
# Text in the GUI tests is measured in the DejaVu faces only (tests/gui/fonts.conf).
test_packages+=(fonts-dejavu-core)
# The file replacement tests set ACLs and extended attributes.
test_packages+=(acl attr)
# The date tests also run in named time zones.
test_packages+=(tzdata)
# Drawing: cairo and pango (libgtk-3-dev brings their headers) and a known font for text metrics.
packages+=(libcairo2-dev libpango1.0-dev fonts-dejavu-core)
# Cameras: the V4L2 headers.
packages+=(linux-libc-dev)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    local sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
  fi
}

build() {  # build <dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
}

jobs=$(nproc 2>/dev/null || echo 2)

# The tests labelled `waits` mostly wait on a window or a terminal: they run as a
# second set beside the rest, each set as many at a time as there are cores, so
# that their waits overlap the others' work instead of holding a core idle.
run_tests() {  # run_tests <build dir>
  local waits_log=$1/waits-tests.log failed=0
  ctest --test-dir "$1" --output-on-failure -j "$jobs" -L waits >"$waits_log" 2>&1 &
  local waits=$!
  ctest --test-dir "$1" --output-on-failure -j "$jobs" -LE waits || failed=1
  wait "$waits" || failed=1
  cat "$waits_log"
  return $failed
}

# A build started now runs on the processor time the stages in front of it
# leave idle (SCHED_IDLE): the tests waiting on windows and terminals, and the
# few long steps each stage ends on. Its output goes to its log, shown if it fails.
background_build() {  # background_build <log> <command...>; its process group in $background
  set -m
  (chrt -i -p 0 $BASHPID >/dev/null 2>&1 || true; "${@:2}") >"$1" 2>&1 &
  background=$!
  set +m
}
finish_build() {  # finish_build <pid> <log>
  # Nothing is in front of it now: what is left runs at the usual priority.
  for p in $(pgrep -g "$1"); do chrt -o -p 0 "$p" >/dev/null 2>&1 || true; done
  wait "$1" && return 0
  tail -n 60 "$2"
  return 1
}

fuzz() {
  finish_build "$fuzz_build" fuzz-build.log
  if ! tests/fuzz/run.sh >fuzz.log 2>&1; then
    # The failing targets' logs, or the end of a build that failed.
    if grep -q '^=== ' fuzz.log; then sed -n '/^=== /,$p' fuzz.log; else tail -n 60 fuzz.log; fi
    return 1
  fi
  grep -E '^[a-z_]+_fuzz ' fuzz.log
}

case "${1:-}" in
  run)
    shift
    # Set-up and build chatter goes to standard error: standard output is the script's.
    install_missing "${packages[@]}" >&2
    build build -DCMAKE_BUILD_TYPE=Release >&2
    cd "$here"
    exec "$repo/build/zan" "$@"
    ;;
  test)
    # Each stage's time is printed at the end, failed or not, so that a change
    # sees what it costs.
    times=()
    stage() {  # stage <name> <command...>
      local start=$SECONDS
      "${@:2}"
      times+=("$(printf '%-14s %5d s' "$1" $((SECONDS - start)))")
    }
    builds=()
    trap 'for b in "${builds[@]}"; do kill -- -"$b" 2>/dev/null || true; done
          printf "%s\n" "stage times:" "${times[@]}"' EXIT
    stage install install_missing "${packages[@]}" "${test_packages[@]}"
    stage release build build -DCMAKE_BUILD_TYPE=Release
    # The debug build checks the heap after every collection.
    background_build build-debug.log build build-debug -DCMAKE_BUILD_TYPE=Debug
    debug_build=$background
    builds+=("$background")
    stage release-tests run_tests build
    stage debug finish_build "$debug_build" build-debug.log
    background_build fuzz-build.log env ZAN_FUZZ_BUILD_ONLY=1 tests/fuzz/run.sh
    fuzz_build=$background
    builds+=("$background")
    stage debug-tests run_tests build-debug
    echo "fuzzing the decoders of outside data for 270 s of processor time in all"
    stage fuzz fuzz
    ;;
  *)
    echo "usage: $0 run [script args...] | test" >&2
    exit 2
    ;;
esac
