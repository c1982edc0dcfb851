#!/usr/bin/env bash
# Where the start-up of a script that does nothing goes: the CPU time (user +
# system) and minor page faults of each phase ZAN_BOOT_TIMES=1 prints (exec
# is what the process took before the runtime began: the system's exec, the
# dynamic linker, the static constructors, the runtime's stack), then "end":
# the rest of the run's CPU time as wait4 reports it, the process's teardown
# mostly. Pages mapped ahead in one call count as faults, one each. Medians of
# RUNS runs in each of ROUNDS rounds, then the median of the rounds; lua5.4 on
# an empty file runs in the same rounds, for scale.
#
#   bench/startup/phases.sh [path/to/zan]   (ROUNDS=5, RUNS=100)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
find_zan "${1:-}"
empty_scripts

"$(real_python)" - "${ROUNDS:-5}" "${RUNS:-100}" "$zan" "$dir" "$(command -v lua5.4)" <<'PY'
import os, statistics, sys
rounds, runs, zan, d, lua = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
quiet = (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)
env = dict(os.environ, ZAN_BOOT_TIMES="1")

def cpu_ms(usage):
    return (usage.ru_utime + usage.ru_stime) * 1000

def run_lua():
    pid = os.posix_spawn(lua, [lua, d + "/empty.lua"], os.environ, file_actions=[quiet])
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit("lua5.4 failed")
    return {"total": (cpu_ms(usage), usage.ru_minflt)}

# One run of zan: each phase's CPU ms and faults, read from its lines
# "boot: NAME [WALL ms] CPU ms CPU FAULTS faults".
def run_zan():
    r, w = os.pipe()
    pid = os.posix_spawn(zan, [zan, d + "/empty.zan"], env, file_actions=[quiet, (os.POSIX_SPAWN_DUP2, w, 2)])
    os.close(w)
    with os.fdopen(r) as err:
        text = err.read()
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit("zan failed")
    phases = {}
    for line in text.splitlines():
        words = line.split()
        if len(words) < 6 or words[0] != "boot:" or words[-1] != "faults":
            continue
        name = " ".join(w for w in words[1:-5] if not w.replace(".", "").isdigit() and w != "ms")
        phases[name] = (float(words[-5]), int(words[-2]))
    used = sum(c for c, _ in phases.values()), sum(f for _, f in phases.values())
    phases["end"] = (cpu_ms(usage) - used[0], usage.ru_minflt - used[1])
    phases["total"] = (cpu_ms(usage), usage.ru_minflt)
    return phases

names, cpu, faults = [], {}, {}
for _ in range(rounds):
    for program, run in (("zan", run_zan), ("lua5.4", run_lua)):
        results = [run() for _ in range(runs)]
        for name in results[0]:
            key = (program, name)
            if key not in cpu:
                names.append(key)
                cpu[key], faults[key] = [], []
            cpu[key].append(statistics.median(r[name][0] for r in results))
            faults[key].append(statistics.median(r[name][1] for r in results))
print(f"{'':8} {'phase':12} {'CPU ms':>8} {'faults':>7}   (CPU ms of each round)")
for key in names:
    rounds_text = " ".join(f"{c:.2f}" for c in cpu[key])
    print(f"{key[0]:8} {key[1]:12} {statistics.median(cpu[key]):8.2f} {statistics.median(faults[key]):7.0f}   ({rounds_text})")
PY
