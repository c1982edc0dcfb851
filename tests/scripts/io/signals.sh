#!/bin/bash
# How zan ends on a signal: SIGTERM, SIGHUP and SIGINT end it in an orderly
# way (what it printed reaches a file or a pipe, and it ends by the signal),
# also while it waits, loops or waits on a program it called, and without
# waiting for the fallback that ends it after a few seconds; an ignored signal stays ignored; a reader of
# its output that goes away ends it quietly, as SIGPIPE always did.
#
#   signals.sh ZAN
set -u
zan=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

# A script that prints, says it is running, then runs the code given.
script() {
    printf 'Zan []\nprint "printed before"\nwrite %%%s/running ""\n%s\n' "$work" "$1" > "$work/script.zan"
}

# Waits until the script said it is running.
wait_running() {
    for _ in $(seq 1000); do
        [[ -e $work/running ]] && return
        sleep 0.01
    done
    fail "the script never ran"
}

for code in "wait 60" "forever []" "call/wait {sleep 60}"; do
    for sig in TERM HUP INT; do
        for into in file pipe; do
            rm -f "$work/running" "$work/out"
            script "$code"
            # SIGINT at its default: a shell ignores it in a background job.
            if [[ $into == file ]]; then
                (trap - INT; exec "$zan" "$work/script.zan" > "$work/out") &
            else
                (trap - INT; exec "$zan" "$work/script.zan" > >(cat > "$work/out")) &
            fi
            pid=$!
            wait_running
            start=$(date +%s%N)
            kill -$sig $pid
            wait $pid
            status=$?
            (( $(date +%s%N) - start < 2500000000 )) || fail "$code, SIG$sig: ended only by the fallback"
            [[ $status == $((128 + $(kill -l $sig))) ]] || fail "$code, SIG$sig: ended with $status"
            # The pipe's reader finishes on its own.
            for _ in $(seq 500); do
                [[ -s $work/out ]] && break
                sleep 0.01
            done
            [[ $(cat "$work/out") == "printed before" ]] || fail "$code, SIG$sig, into a $into: output lost"
        done
    done
done

# A signal ignored from the start stays ignored.
rm -f "$work/running"
script "wait 60"
(trap '' TERM; exec "$zan" "$work/script.zan" > /dev/null) &
pid=$!
wait_running
kill -TERM $pid
sleep 0.5
kill -0 $pid 2>/dev/null || fail "an ignored SIGTERM ended zan"
kill -KILL $pid
wait $pid 2>/dev/null

# A reader that goes away: zan ends as SIGPIPE ended it, without a report.
script "forever [print {more}]"
status=$(timeout 60 "$zan" "$work/script.zan" 2> "$work/err" | head -1 > /dev/null; echo ${PIPESTATUS[0]})
[[ $status == 141 ]] || fail "a reader gone: ended with $status"
[[ ! -s $work/err ]] || fail "a reader gone: reported $(cat "$work/err")"
echo PASS
