#!/usr/bin/env bash
# Checks that the functions boot/start_code.ld names were gathered at the start
# of zan's code: its .text.start_up section exists and holds at least half of
# them. Fewer means the link lost the list or the list has gone stale (run
# bench/startup/start_code.sh again): start-up would touch more code pages.
#
#   tests/elf/start_code.sh LIST PROGRAM
set -euo pipefail
list=$1 program=$2
section=$(readelf -SW "$program" | awk '$2 == ".text.start_up" { print $4, $6 }')
if [ -z "$section" ]; then
  echo "$program: no .text.start_up section"
  exit 1
fi
read -r start size <<< "$section"
listed=$(sed -n 's/^ *\*(\.text\.\(.*\))$/\1/p' "$list" | sort -u)
# Functions listed, and those of them inside the section (nm's addresses are
# 16 hex digits, compared as text).
total=$(wc -l <<< "$listed")
lo=$(printf '%016x' $((16#$start)))
hi=$(printf '%016x' $((16#$start + 16#$size)))
inside=$(nm --defined-only "$program" |
  awk -v lo="$lo" -v hi="$hi" 'FNR == NR { want[$1] = 1; next } ($3 in want) && ($1 "") >= (lo "") && ($1 "") < (hi "") { print $3 }' \
      <(printf '%s\n' "$listed") - | sort -u | wc -l)
echo "$inside of $total listed functions in .text.start_up"
if ((2 * inside < total)); then
  echo "$program: fewer than half the functions of $list gathered at the start"
  exit 1
fi
