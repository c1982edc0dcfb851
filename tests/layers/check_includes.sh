#!/usr/bin/env bash
# Fails on an include that reaches a layer above the including file's own,
# written from the top of the tree ("datatypes/context.h") or relative to the
# file ("../datatypes/context.h"). The layer's folder of header links stops
# the first kind in the files the layer compiles; nothing in the compiler stops
# the second, or either kind in a header only layers above compile.
#
#   tests/layers/check_includes.sh ROOT NAME=FOLDER[,FOLDER...]...
#
# The layers come lowest first, each with its folders under ROOT (and their
# subfolders). An include is found as the compiler finds it: beside the
# including file first, then from ROOT; what is found in neither (a generated
# header) belongs to no layer.
set -eu
root=$1
shift
folders=() layers=()
for layer in "$@"; do
  IFS=, read -ra own <<< "${layer#*=}"
  for folder in "${own[@]}"; do
    folders+=("$folder")
    layers+=("${layer%%=*}")
  done
done

cd "$root"
find "${folders[@]}" \( -name '*.h' -o -name '*.cpp' \) -print0 | LC_ALL=C sort -zu \
  | xargs -0r grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
  | awk -v folders="${folders[*]}" -v layers="${layers[*]}" -v order="$*" '
    BEGIN {
      n = split(folders, folder, " "); split(layers, layer, " ")
      m = split(order, each, " ")
      for (i = 1; i <= m; i++) { sub(/=.*/, "", each[i]); rank[each[i]] = i }
    }
    # a/b/../c -> a/c; "" when it leaves the tree
    function normal(path,    part, k, out, depth, i) {
      k = split(path, part, "/"); depth = 0
      for (i = 1; i <= k; i++) {
        if (part[i] == "" || part[i] == ".") continue
        if (part[i] == "..") { if (depth == 0) return ""; depth--; continue }
        out[++depth] = part[i]
      }
      path = out[1]
      for (i = 2; i <= depth; i++) path = path "/" out[i]
      return path
    }
    function exists(path,    line, got) {
      if (path == "") return 0
      got = (getline line < path); close(path)
      return got >= 0
    }
    # the layer of the longest folder holding the path
    function layer_of(path,    i, best, size) {
      best = ""; size = 0
      for (i = 1; i <= n; i++)
        if (index(path, folder[i] "/") == 1 && length(folder[i]) > size) { best = layer[i]; size = length(folder[i]) }
      return best
    }
    {
      split($0, field, ":"); file = field[1]; line = field[2]
      match($0, /"[^"]+"/); written = substr($0, RSTART + 1, RLENGTH - 2)
      dir = file; sub(/\/[^\/]*$/, "", dir)
      found = normal(dir "/" written)
      if (!exists(found)) found = normal(written)
      if (!exists(found)) next
      from = layer_of(file); to = layer_of(found)
      if (to == "" || rank[to] <= rank[from]) next
      printf "%s:%s: includes \"%s\" (%s), of the %s layer, above the %s layer\n", file, line, written, found, to, from
      upward++
    }
    END {
      if (upward == 1) { print "1 include reaches up the layers"; exit 1 }
      if (upward) { printf "%d includes reach up the layers\n", upward; exit 1 }
    }'
