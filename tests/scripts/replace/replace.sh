#!/bin/bash
# Replacing a file when the write cannot finish: the target keeps its old
# contents or holds the whole new ones, the failure is an error that try
# stops (zan is not killed), and no temporary file is left behind.
#
#   replace.sh ZAN CASE
#   disk-full   a 1 MB tmpfs too small for the new contents (needs a mount
#               namespace: skipped with a message where none can be made)
#   size-limit  the same failure without a mount: a file-size limit (ulimit -f)
#   killed      zan killed with SIGKILL while it writes 200 MB, then let finish
#   thru-cache  read-thru under a file-size limit: no cut copy in the cache
set -u
zan=$1
case=$2
skip=77

fail() {
    echo "FAIL ($case): $*"
    exit 1
}

# Runs a script of zan code (given on standard input) with the arguments as
# its command; prints what it prints.
run_zan() {
    local script
    script=$(mktemp "$work/scripts/XXXXXX")
    { echo 'Zan []'; cat; } > "$script"
    "$@" "$zan" "$script"
}

# The entries of a directory, dot files included.
entries() { ls -A "$1" | tr '\n' ' '; }

# Writes and saves 2 MB over a file that holds "old contents" in dir: each must
# fail with the reason given, and the file and the directory must be as before.
check_failed_replacement() {
    local dir=$1 reason=$2
    shift 2
    printf 'old contents' > "$dir/target"
    local before
    before=$(entries "$dir")
    out=$(run_zan "$@" <<EOF
e: try [write/binary %$dir/target append/dup make binary! 2000000 #{41} 2000000]
print either error? e [form e] ["written"]
e: try [save %$dir/target append/dup make block! 500000 [word] 500000]
print either error? e ["save failed"] ["saved"]
e: try [write/binary/append %$dir/target append/dup make binary! 2000000 #{42} 2000000]
print either error? e ["append failed"] ["appended"]
print "still running"
EOF
)
    echo "$out"
    [[ $out == *"cannot open: %$dir/target ($reason)"* ]] || fail "no error naming the reason: $out"
    [[ $out == *"save failed"* ]] || fail "a save past the limit did not fail"
    [[ $out == *"append failed"* ]] || fail "an append past the limit did not fail"
    [[ $out == *"still running"* ]] || fail "zan did not survive the failed write"
    # The append wrote in place what fitted; the replacement wrote nothing.
    [[ $(head -c 12 "$dir/target") == "old contents" ]] || fail "the old contents are lost"
    [[ $(entries "$dir") == "$before" ]] || fail "the directory changed: $(entries "$dir")"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/scripts"

case $case in
disk-full)
    # In a mount namespace of our own the tmpfs goes away with us.
    if [[ -z ${REPLACE_IN_NAMESPACE:-} ]]; then
        if ! unshare -m --propagation private true 2>/dev/null; then
            echo "SKIP: no mount namespace can be made here, so no small tmpfs"
            exit $skip
        fi
        REPLACE_IN_NAMESPACE=1 exec unshare -m --propagation private bash "$0" "$@"
    fi
    mkdir "$work/small"
    trap 'umount "$work/small" 2>/dev/null; rm -rf "$work"' EXIT
    if ! mount -t tmpfs -o size=1m tmpfs "$work/small" 2>/dev/null; then
        echo "SKIP: a tmpfs cannot be mounted here"
        exit $skip
    fi
    check_failed_replacement "$work/small" "No space left on device" env
    ;;
size-limit)
    mkdir "$work/files"
    check_failed_replacement "$work/files" "File too large" bash -c 'ulimit -f 1024 && exec "$@"' limit
    ;;
killed)
    head -c 200000000 /dev/zero > "$work/source"
    printf 'old contents' > "$work/target"
    run_zan <<EOF &
write/binary %$work/target read/binary %$work/source
EOF
    pid=$!
    # Kill it once its temporary file holds a few megabytes.
    for _ in $(seq 3000); do
        size=$(find "$work" -maxdepth 1 -name '.zan-*' -size +4M | head -1)
        [[ -n $size ]] && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.01
    done
    [[ -n $size ]] || fail "zan never wrote its temporary file"
    kill -9 $pid
    wait $pid 2>/dev/null
    # Killed before its rename, as it nearly always is, it leaves the old
    # contents; a write that won the race leaves the whole new ones.
    [[ $(head -c 12 "$work/target") == "old contents" ]] || cmp -s "$work/source" "$work/target" ||
        fail "the target holds neither the old contents nor the whole new ones"
    # Run to its end, the same write gives the whole new contents.
    run_zan <<EOF
write/binary %$work/target read/binary %$work/source
EOF
    cmp -s "$work/source" "$work/target" || fail "the target does not hold the whole new contents"
    [[ -z $(find "$work" -maxdepth 1 -name '.zan-*' ! -path "$size") ]] ||
        fail "a finished write left a temporary file"
    ;;
thru-cache)
    mkdir "$work/www" "$work/cache"
    head -c 3000000 /dev/urandom > "$work/www/data.bin"
    (cd "$work/www" && exec timeout 120 python3 -u -m http.server 0 --bind 127.0.0.1 > ../log 2>&1) &
    server=$!
    trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
    port=
    for _ in $(seq 600); do
        port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/log" 2>/dev/null | head -1)
        [[ -n $port ]] && break
        sleep 0.05
    done
    [[ -n $port ]] || fail "the HTTP server did not start"
    # Reads the URL through the cache; prints the length read, whether the
    # cache has it and the cached copy's size.
    thru() {
        local refinement=$1
        shift
        run_zan "$@" <<EOF
system/options/cache: %$work/cache/
u: http://127.0.0.1:$port/data.bin
data: read-thru$refinement/binary u
print [length? data exists-thru? u size? path-thru u]
EOF
    }
    limited=(bash -c 'ulimit -f 1024 && exec "$@"' limit)
    # The data is read whole; the cache cannot take it and holds nothing.
    out=$(thru "" "${limited[@]}")
    [[ $out == *"3000000 false none"* ]] || fail "a cut copy was cached: $out"
    out=$(thru "")
    [[ $out == *"3000000 true 3000000"* ]] || fail "the copy was not cached: $out"
    # An update that cannot be cached keeps the copy there was.
    head -c 2500000 /dev/urandom > "$work/www/data.bin"
    out=$(thru /update "${limited[@]}")
    [[ $out == *"2500000 true 3000000"* ]] || fail "a failed update damaged the cached copy: $out"
    [[ $(find "$work/cache" -type f | wc -l) == 1 ]] || fail "the cache holds more than its entry"
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "PASS ($case)"
