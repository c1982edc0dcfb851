#!/usr/bin/env bash
# Checks from the ELF headers that each program was built with the protections
# a distribution gives what reads outside data: position-independent, RELRO
# with every symbol bound at start, a non-executable stack, the stack
# protector, and (with --fortified) fortified library calls.
#
#   tests/elf/hardening.sh [--fortified] PROGRAM...
set -euo pipefail
fortified=false
if [ "${1:-}" = "--fortified" ]; then fortified=true; shift; fi
status=0
fail() { echo "$1: $2"; status=1; }
for program in "$@"; do
  header=$(readelf -h "$program")
  dynamic=$(readelf -d "$program")
  segments=$(readelf -lW "$program")
  symbols=$(readelf --dyn-syms -W "$program")
  grep -q 'Type: *DYN' <<< "$header" || fail "$program" "not position-independent"
  grep -q 'FLAGS_1.*PIE' <<< "$dynamic" || fail "$program" "not marked PIE"
  grep -q 'GNU_RELRO' <<< "$segments" || fail "$program" "no RELRO segment"
  grep -Eq 'BIND_NOW|FLAGS_1.* NOW' <<< "$dynamic" || fail "$program" "symbols bound lazily"
  grep -E 'GNU_STACK' <<< "$segments" | grep -q 'RWE' && fail "$program" "executable stack"
  grep -q '__stack_chk_fail' <<< "$symbols" || fail "$program" "no stack protector"
  if $fortified; then
    grep -Eq '__[a-z_]+_chk(@| |$)' <<< "$symbols" || fail "$program" "no fortified calls"
  fi
done
exit $status
