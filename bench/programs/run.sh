#!/bin/sh
# Runs the same programs in zan, python3 and lua5.4, taking turns, and prints
# the median CPU time (user + system) of each over several runs, with zan's
# ratio to the others. Each program prints its result; a runtime whose output differs from
# python3's shows "wrong", one that cannot run a program shows "failed".
# Each program repeats its work as many rounds as its first argument says: enough
# that Lua runs it for over half a second, so that start-up does not decide.
# Usage: bench/programs/run.sh [path/to/zan] (default: build-release/zan, else
# build/zan). RUNS=N sets the runs per program and runtime (default 5); NAMES="fib loop"
# picks programs.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
find_zan "${1:-}"
if ! command -v lua5.4 >/dev/null 2>&1; then
    echo "installing lua5.4" >&2
    (apt-get install -y lua5.4 >/dev/null 2>&1 || sudo apt-get install -y lua5.4 >/dev/null 2>&1) ||
        echo "lua5.4 unavailable: its column shows failed" >&2
fi
runs=${RUNS:-5}
# The interpreter itself, not a version manager's shim: a shim's helpers
# would be timed as Python's.
python=$(real_python)

# Median CPU seconds of each command over $runs rounds, or "failed" / "wrong"
# for one that fails or prints other than the expected result ($1). The
# commands, separated by "--", take turns in each round: a busy spell on the
# host then weighs on all of them alike.
medians() {
    "$python" - "$runs" "$@" <<'PY'
import resource, subprocess, sys
runs, want = int(sys.argv[1]), sys.argv[2].split()
cmds = [[]]
for arg in sys.argv[3:]:
    if arg == "--":
        cmds.append([])
    else:
        cmds[-1].append(arg)
def same(a, b):
    try:
        return a == b or float(a) == float(b)
    except ValueError:
        return False
times = [[] for _ in cmds]
verdicts = [None] * len(cmds)
for _ in range(runs):
    for i, cmd in enumerate(cmds):
        if verdicts[i]:
            continue
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        try:
            r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        except OSError:
            verdicts[i] = "failed"
            continue
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        got = r.stdout.decode(errors="replace").split()
        if r.returncode:
            verdicts[i] = "failed"
        elif len(got) != len(want) or not all(map(same, got, want)):
            verdicts[i] = "wrong"
        else:
            times[i].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
print(" ".join(v or "%.3f" % sorted(t)[len(t) // 2] for v, t in zip(verdicts, times)))
PY
}

# Rounds of a program that take lua5.4 (python3 without it) at least 0.6 s,
# found by running it with more rounds until it does.
rounds_for() {
    "$python" - "$here/$1" <<'PY'
import math, resource, shutil, subprocess, sys
cmd = ["lua5.4", sys.argv[1] + ".lua"] if shutil.which("lua5.4") else [sys.executable, sys.argv[1] + ".py"]
def took(rounds):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd + [str(rounds)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
rounds = 1
while (t := took(rounds)) < 0.6:
    rounds = min(rounds * 10, math.ceil(rounds * 0.66 / max(t, 0.001)))
print(rounds)
PY
}

ratio() {
    case "$1$2" in *failed*|*wrong*) echo "-" ;; *) echo "$1 $2" | awk '{ printf "%.2f", $1 / $2 }' ;; esac
}

printf "%-9s %6s %9s %9s %9s %8s %8s\n" program rounds zan python3 lua5.4 zan/py zan/lua
for name in ${NAMES:-fib loop call object float dispatch refine foreach block string sort native recurse remainder switch method}; do
    rounds=$(rounds_for "$name")
    expected=$("$python" "$here/$name.py" "$rounds" 2>/dev/null)
    set -- $(medians "$expected" "$zan" "$here/$name.zan" "$rounds" -- "$python" "$here/$name.py" "$rounds" \
        -- lua5.4 "$here/$name.lua" "$rounds")
    z=$1 p=$2 l=$3
    printf "%-9s %6s %9s %9s %9s %8s %8s\n" "$name" "$rounds" "$z" "$p" "$l" "$(ratio "$z" "$p")" "$(ratio "$z" "$l")"
done
[ -n "${BENCH_ONLY:-}" ] || "$here/../library/library.sh" "$zan"
