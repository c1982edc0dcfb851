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
#   in-place    files that must be written where they stand (another user's
#               directory, a sticky directory, hard links) on a full tmpfs:
#               the room is taken first (needs root and a mount namespace)
#   attributes  the ACL and extended attributes stay, the mode is not widened
#   signals     SIGTERM or SIGINT during a replacement: no temporary is left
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
    script=$(script_of_input)
    "$@" "$zan" "$script"
}

# A script file (readable by all) of the zan code on standard input.
script_of_input() {
    local script
    script=$(mktemp "$work/scripts/XXXXXX")
    { echo 'Zan []'; cat; } > "$script"
    chmod 644 "$script"
    echo "$script"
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
    [[ $out == *"cannot write: %$dir/target ($reason)"* ]] || fail "no error naming the reason: $out"
    [[ $out == *"save failed"* ]] || fail "a save past the limit did not fail"
    [[ $out == *"append failed"* ]] || fail "an append past the limit did not fail"
    [[ $out == *"still running"* ]] || fail "zan did not survive the failed write"
    # Neither the replacement nor the append left a byte of their own.
    [[ $(cat "$dir/target") == "old contents" ]] || fail "the old contents are not as they were"
    [[ $(entries "$dir") == "$before" ]] || fail "the directory changed: $(entries "$dir")"
}

# Runs the case again in a mount namespace of our own (so the tmpfs goes away
# with us) and mounts a 1 MB tmpfs at $work/small; skips where it cannot.
small_tmpfs() {
    if [[ -z ${REPLACE_IN_NAMESPACE:-} ]]; then
        if ! unshare -m --propagation private true 2>/dev/null; then
            echo "SKIP: no mount namespace can be made here, so no small tmpfs"
            exit $skip
        fi
        rm -rf "$work"
        REPLACE_IN_NAMESPACE=1 exec unshare -m --propagation private bash "$0" "$zan" "$case"
    fi
    mkdir "$work/small"
    trap 'umount "$work/small" 2>/dev/null; rm -rf "$work"' EXIT
    if ! mount -t tmpfs -o size=1m tmpfs "$work/small" 2>/dev/null; then
        echo "SKIP: a tmpfs cannot be mounted here"
        exit $skip
    fi
}

# For zan run as nobody, where this runs as root.
nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
need_nobody() {
    if [[ $(id -u) != 0 ]] || ! "${nobody[@]}" true 2>/dev/null; then
        echo "SKIP: not root, so no other user to run as"
        exit $skip
    fi
    chmod 755 "$work" "$work/scripts"
}

# Writes 1,200,000 bytes over, after and into the 300,000 of file (the
# arguments run zan) on the full tmpfs: each write fails for want of space,
# and the file keeps its old bytes and its inode. What fits is written where
# the file stands.
check_full_in_place() {
    local file=$1
    shift
    head -c 300000 /dev/urandom > "$work/old"
    cp "$work/old" "$file"
    local inode
    inode=$(stat -c %i "$file")
    out=$(run_zan "$@" <<EOF
big: append/dup make binary! 1200000 #{41} 1200000
foreach [name code] [
    whole [write/binary %$file big]
    append [write/binary/append %$file big]
    seek [write/binary/seek %$file big 100]
] [
    e: try code
    print [name either error? e [form reduce [e/id e/arg2]] ["written"]]
]
EOF
)
    echo "$out"
    for name in whole append seek; do
        [[ $out == *"$name cannot-write No space left on device"* ]] || fail "$name: no error for want of space"
    done
    cmp -s "$work/old" "$file" || fail "the old contents of $file are lost"
    [[ $(stat -c %i "$file") == "$inode" ]] || fail "$file is a new file"
    out=$(run_zan "$@" <<EOF
write %$file "fits"
print read %$file
EOF
)
    [[ $out == "fits" && $(stat -c %i "$file") == "$inode" ]] || fail "a write that fits: $out"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/scripts"

case $case in
disk-full)
    small_tmpfs
    check_failed_replacement "$work/small" "No space left on device" env
    ;;
in-place)
    need_nobody
    small_tmpfs
    # Another user may write the file but not make one in its directory.
    mkdir -m 755 "$work/small/theirs"
    touch "$work/small/theirs/file" && chmod 666 "$work/small/theirs/file"
    check_full_in_place "$work/small/theirs/file" "${nobody[@]}"
    [[ $(ls -A "$work/small/theirs") == file ]] || fail "the directory changed: $(ls -A "$work/small/theirs")"
    rm -r "$work/small/theirs"
    # A sticky directory lets nobody make a file but not rename it over ours.
    mkdir -m 1777 "$work/small/sticky"
    touch "$work/small/sticky/file" && chmod 666 "$work/small/sticky/file"
    check_full_in_place "$work/small/sticky/file" "${nobody[@]}"
    [[ $(ls -A "$work/small/sticky") == file ]] || fail "the directory changed: $(ls -A "$work/small/sticky")"
    rm -r "$work/small/sticky"
    # A file with two names keeps both.
    touch "$work/small/one" && ln "$work/small/one" "$work/small/two"
    check_full_in_place "$work/small/one" env
    [[ $(stat -c %h "$work/small/one") == 2 && $(cat "$work/small/two") == fits ]] ||
        fail "the other name lost the file"
    out=$(run_zan <<EOF
write %$work/small/two "through the other name"
print read %$work/small/one
EOF
)
    [[ $out == "through the other name" ]] || fail "a write through the other name: $out"
    ;;
attributes)
    f=$work/file
    printf 'old' > "$f"
    if ! setfacl -m u:nobody:rw "$f" 2>/dev/null || ! setfattr -n user.note -v kept "$f" 2>/dev/null; then
        echo "SKIP: no setfacl or setfattr, or no ACLs on this file system"
        exit $skip
    fi
    chmod 640 "$f"
    acl=$(getfacl -c "$f")
    mode=$(stat -c %a "$f")
    run_zan <<EOF
write %$f "new"
EOF
    [[ $(cat "$f") == new ]] || fail "not written"
    [[ $(getfacl -c "$f") == "$acl" ]] || fail "the ACL changed: $(getfacl -c "$f")"
    [[ $(stat -c %a "$f") == "$mode" ]] || fail "the mode changed: $(stat -c %a "$f")"
    [[ $(getfattr --absolute-names --only-values -n user.note "$f") == kept ]] || fail "the extended attribute is lost"
    ;;
signals)
    # Large enough to be seen being written; in memory where there is room.
    if [[ $(df -m --output=avail /dev/shm 2>/dev/null | tail -1) -gt 1000 ]]; then
        rm -rf "$work"
        work=$(mktemp -d -p /dev/shm)
        mkdir "$work/scripts"
    fi
    head -c 200000000 /dev/zero > "$work/source"
    for sig in TERM INT; do
        printf 'old contents' > "$work/target"
        # SIGINT at its default, as a shell leaves it for a background job
        # only when job control is on.
        script=$(script_of_input <<EOF
write/binary %$work/target read/binary %$work/source
EOF
)
        (trap - INT; exec "$zan" "$script") &
        pid=$!
        size=
        for _ in $(seq 3000); do
            size=$(find "$work" -maxdepth 1 -name '.zan-*' -size +1M | head -1)
            [[ -n $size ]] && break
            sleep 0.01
        done
        [[ -n $size ]] || fail "zan never wrote its temporary file"
        kill -$sig $pid
        wait $pid
        status=$?
        [[ $status == $((128 + $(kill -l $sig))) ]] || fail "SIG$sig: ended with $status"
        [[ -z $(find "$work" -maxdepth 1 -name '.zan-*') ]] || fail "SIG$sig left a temporary file"
        [[ $(cat "$work/target") == "old contents" ]] || fail "SIG$sig: the target changed"
    done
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
