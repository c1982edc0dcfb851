#!/bin/sh
# Runs the Are We Fast Yet ports in zan beside the suite's Lua and Python versions
# (lua5.4, python3), taking turns, and prints for each benchmark the median CPU time
# (user + system) of whole runs, zan's ratios to the others, and each one's peak
# memory (the median of its runs' maximum resident set, from /usr/bin/time).
# A run that exits non-zero (its result did not verify) shows "failed".
# Usage: bench/awfy/run.sh [path/to/zan] (default: build-release/zan, else build/zan).
# RUNS=N runs per benchmark and runtime (default 5); NAMES="Sieve CD" picks benchmarks;
# CORE=N pins every run to that processor (taskset); AWFY=DIR holds the suite's lua/
# and python/ folders (default: shared/bench/awfy beside the repository or its worktrees).
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
find_zan "${1:-}"
# shared/ lies beside the repository, or beside the folder of its worktrees
awfy=${AWFY:-}
for candidate in "$root/../shared/bench/awfy" "$root/../../shared/bench/awfy"; do
    [ -n "$awfy" ] || [ ! -d "$candidate" ] || awfy=$candidate
done
[ -f "$awfy/lua/harness.lua" ] && [ -f "$awfy/python/harness.py" ] ||
    { echo "no Lua and Python versions of the suite in $awfy (set AWFY)" >&2; exit 1; }
command -v lua5.4 >/dev/null 2>&1 || apt-get install -y lua5.4 >/dev/null 2>&1 ||
    echo "lua5.4 unavailable: its column shows failed" >&2
[ -x /usr/bin/time ] || apt-get install -y time >/dev/null 2>&1 ||
    { echo "/usr/bin/time unavailable" >&2; exit 1; }
python=$(real_python)
pin=""
[ -n "${CORE:-}" ] && pin="taskset -c $CORE"

# Outer and inner iterations: one outer run, with the inner count that keeps
# lua5.4 busy for one to three seconds where the suite verifies any count.
# Mandelbrot, NBody, Havlak and CD verify only the counts they list, so their
# inner count is one of those and the outer count makes up the time (Havlak's
# smallest listed run already takes Lua about ten seconds).
sizes="Sieve 1 4000
Permute 1 2000
Queens 1 1500
Towers 1 800
Bounce 1 3000
List 1 3000
Storage 1 600
Mandelbrot 3 750
NBody 2 250000
Richards 1 40
Json 1 150
DeltaBlue 1 15000
Havlak 1 1
CD 1 250"

medians() {
    "$python" - "${RUNS:-5}" "$@" <<'PY'
import os, resource, statistics, subprocess, sys, tempfile
runs = int(sys.argv[1])
cmds = [[]]
for arg in sys.argv[2:]:
    if arg == "--":
        cmds.append([])
    else:
        cmds[-1].append(arg)
times = [[] for _ in cmds]
peaks = [[] for _ in cmds]
failed = [False] * len(cmds)
fd, mem = tempfile.mkstemp()
os.close(fd)
for _ in range(runs):
    for i, cmd in enumerate(cmds):
        if failed[i]:
            continue
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", mem] + cmd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           cwd=os.path.dirname(cmd[-4]) or ".")
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if r.returncode:
            failed[i] = True
            continue
        times[i].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        with open(mem) as f:
            peaks[i].append(int(f.read().split()[-1]) / 1024)
os.unlink(mem)
print(" ".join("failed" if bad else "%.3f" % statistics.median(t) for bad, t in zip(failed, times)))
print(" ".join("-" if bad else "%.1f" % statistics.median(p) for bad, p in zip(failed, peaks)))
PY
}

ratio() {
    case "$1$2" in *failed*) echo "-" ;; *) echo "$1 $2" | awk '{ printf "%.2f", $1 / $2 }' ;; esac
}

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
printf "%-10s %5s %6s %8s %8s %8s %7s %7s %8s %8s %8s\n" benchmark outer inner \
    zan lua5.4 python3 zan/lua zan/py "zan MB" "lua MB" "py MB"
echo "$sizes" | while read -r name outer inner; do
    case " ${NAMES:-$name} " in *" $name "*) ;; *) continue ;; esac
    out=$(medians $pin "$zan" "$here/harness.zan" "$name" "$outer" "$inner" \
        -- $pin lua5.4 "$awfy/lua/harness.lua" "$name" "$outer" "$inner" \
        -- $pin "$python" "$awfy/python/harness.py" "$name" "$outer" "$inner")
    set -- $out
    printf "%-10s %5s %6s %8s %8s %8s %7s %7s %8s %8s %8s\n" "$name" "$outer" "$inner" \
        "$1" "$2" "$3" "$(ratio "$1" "$2")" "$(ratio "$1" "$3")" "$4" "$5" "$6"
done | tee "$rows"
# Geometric means of the ratios over the benchmarks every runtime passed.
awk '$7 != "-" && $8 != "-" { n++; l += log($7); p += log($8) }
     END { if (n) printf "%-10s %5s %6s %8s %8s %8s %7.2f %7.2f\n", "geomean", "", "", "", "", "", exp(l / n), exp(p / n) }' "$rows"
