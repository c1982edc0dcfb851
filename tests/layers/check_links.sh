#!/usr/bin/env bash
# Links one layer's archive, every member of it, into a shared library against
# the archives of the layers below it only, with no symbol left undefined: a
# call up the layers does not link. It reuses the archives the build made,
# and their objects' ordinary code, not their intermediate form (-fno-lto).
#
#   tests/layers/check_links.sh LAYER OUT_DIR "COMPILER [FLAGS...]" "LIBRARIES" NAME=ARCHIVE...
#
# NAME=ARCHIVE lists every layer, lowest first; LIBRARIES are the outside
# libraries and objects any layer may use.
set -uo pipefail
checked=$1 out=$2 compiler=$3 libraries=$4
shift 4
names=() archives=() at=-1
for layer in "$@"; do
  [ "${layer%%=*}" = "$checked" ] && at=${#names[@]}
  names+=("${layer%%=*}")
  archives+=("${layer#*=}")
done
if ((at < 0)); then
  echo "no layer named $checked"
  exit 2
fi

# The first layer above the checked one whose archive defines the symbol.
defined_above() {  # defined_above SYMBOL
  local j
  for ((j = at + 1; j < ${#names[@]}; j++)); do
    if grep -qxF "$1" < <(nm -C --defined-only "${archives[j]}" 2>/dev/null | sed 's/^[0-9a-f]* [A-Za-z] //'); then
      echo "which the ${names[j]} layer above it defines"
      return
    fi
  done
  echo "which no layer defines"
}

lower=()
for ((j = at - 1; j >= 0; j--)); do lower+=("${archives[j]}"); done
mkdir -p "$out"
# (the library is only looked at by the linker: it gets no debug sections,
# which halves the time of a debug build's check)
# shellcheck disable=SC2086  # the compiler's flags and the libraries are lists
log=$($compiler -fno-lto -shared -o "$out/$checked.so" -Wl,--no-undefined -Wl,--strip-debug \
      -Wl,--whole-archive "${archives[at]}" -Wl,--no-whole-archive "${lower[@]}" $libraries 2>&1) && exit 0
missing=$(grep -o "undefined reference to \`[^']*'" <<< "$log" | sed "s/^undefined reference to \`//; s/'$//" | sort -u)
if [ -z "$missing" ]; then
  echo "the $checked layer does not link:"
  echo "$log"
  exit 1
fi
while IFS= read -r symbol; do
  echo "the $checked layer refers to $symbol, $(defined_above "$symbol")"
  # each place, under the function the linker names it in (a reference from
  # data comes on one line naming its object)
  awk -v wanted="undefined reference to \`$symbol'" '
    /: in function / { sub(/^.*ld: /, ""); within = $0; next }
    !index($0, wanted) { next }
    /ld: / { sub(/^.*ld: /, ""); print "    " $0; next }
    { print "    " within; print "      " $0 }' <<< "$log"
done <<< "$missing"
exit 1
