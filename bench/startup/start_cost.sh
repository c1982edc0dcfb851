#!/usr/bin/env bash
# What a script that does nothing costs: CPU time (user + system) and peak
# resident memory of `zan empty.zan` beside `lua5.4 empty.lua`. Each round runs
# each program RUNS times in turn (a busy machine slows both alike) and takes
# the mean CPU time of a run; the figure is the median of the rounds. Peak
# memory is the median of the rounds' medians. With --instructions, the
# instructions of one run of each under callgrind follow (they do not depend
# on the load).
#
#   bench/startup/start_cost.sh [--instructions] [path/to/zan]   (ROUNDS=5, RUNS=200)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
count=false
if [ "${1:-}" = "--instructions" ]; then count=true; shift; fi
. "$here/../common.sh"
find_zan "${1:-}"
empty_scripts

# Each run is waited for with wait4, which reports the child's own CPU time.
# Peak memory comes from /usr/bin/time: a child spawned by the measuring
# process itself would report that process's size when larger.
"$(real_python)" - "${ROUNDS:-5}" "${RUNS:-200}" "$zan" "$dir" "$(command -v lua5.4)" <<'PY'
import os, statistics, sys
rounds, runs, zan, d, lua = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
programs = {"zan": [zan, d + "/empty.zan"], "lua5.4": [lua, d + "/empty.lua"]}
quiet = [(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)]

def run(cmd):
    pid = os.posix_spawn(cmd[0], cmd, os.environ, file_actions=quiet)
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit(f"{cmd[0]} failed")
    return usage.ru_utime + usage.ru_stime

def peak_kb(cmd):
    out = os.popen("/usr/bin/time -f %M " + " ".join(cmd) + " 2>&1 >/dev/null").read().split()
    return int(out[-1])

cpu = {p: [] for p in programs}
peak = {p: [] for p in programs}
for _ in range(rounds):
    for p, cmd in programs.items():
        cpu[p].append(sum(run(cmd) for _ in range(runs)) / runs * 1000)
        peak[p].append(statistics.median(peak_kb(cmd) for _ in range(5)))
print(f"{'program':8} {'CPU ms':>8} {'peak MB':>8}   (CPU ms of each round)")
for p in programs:
    rounds_text = " ".join(f"{c:.2f}" for c in cpu[p])
    print(f"{p:8} {statistics.median(cpu[p]):8.2f} {statistics.median(peak[p]) / 1024:8.2f}   ({rounds_text})")
z, l = statistics.median(cpu["zan"]), statistics.median(cpu["lua5.4"])
extra = (statistics.median(peak["zan"]) - statistics.median(peak["lua5.4"])) / 1024
print(f"zan/lua5.4 CPU {z / l:.2f}; peak memory {extra:+.2f} MB")
PY

if $count; then
  for p in "$zan $dir/empty.zan" "lua5.4 $dir/empty.lua"; do
    n=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null $p 2>&1 | awk '/refs:/ { gsub(",", "", $4); print $4 }')
    printf "%-8s %12s instructions\n" "${p%% *}" "$n"
  done
fi
