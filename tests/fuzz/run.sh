#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/*_fuzz.cpp) with clang, AddressSanitizer
# and UBSan, and runs them within one budget of SECONDS of processor time in
# all (270 by default), shared by weight and run as many at a time as there
# are cores: adding a target does not lengthen the run.
#
#   tests/fuzz/run.sh [SECONDS] [BUILD_DIR]
#   ZAN_FUZZ_BUILD_ONLY=1 tests/fuzz/run.sh      configures and builds, runs nothing
#
# Exits non-zero when a target finds a crash or undefined behaviour: its log
# is printed, and the reproducer is left in BUILD_DIR/crash-*. Each corpus
# starts from the seeds written here.
set -euo pipefail
cd "$(dirname "$0")/../.."
budget=${1:-270}
build=${2:-build-fuzz}
# A fixed seed makes the test command's fuzzing repeatable; ZAN_FUZZ_SEED=0 draws a new one.
fuzz_seed=${ZAN_FUZZ_SEED:-1}
at_once=$(nproc 2>/dev/null || echo 2)
# Any UBSan report stops the target, so it fails the run like a crash.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# Line tables are all a sanitizer report needs, and build far faster than full debug information.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAN_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" >/dev/null
cmake --build "$build" --target zan-fuzzers
[[ -z ${ZAN_FUZZ_BUILD_ONLY:-} ]] || exit 0

# Each target: its weight in the budget, its longest input, and its own options.
# A target not listed gets weight 10 and inputs up to 4096 bytes.
declare -A weight=(
  [lexer_fuzz]=60 [image_fuzz]=20 [http_headers_fuzz]=20 [zanbin_fuzz]=20
  [json_fuzz]=20 [csv_fuzz]=20 [draw_fuzz]=20 [load_fuzz]=15
  [deflate_fuzz]=15 [lz_fuzz]=15 [lz_roundtrip_fuzz]=15
  [base_fuzz]=10 [map_fuzz]=10 [camera_fuzz]=10)
declare -A max_len=([http_headers_fuzz]=1024 [draw_fuzz]=2048)
declare -A options=([image_fuzz]="-malloc_limit_mb=600")
# The draw walker's text loads fontconfig's caches, kept until the process ends.
declare -A environment=([draw_fuzz]="LSAN_OPTIONS=suppressions=$PWD/tests/gui/lsan.supp")

targets=()
for source in tests/fuzz/*_fuzz.cpp; do
  target=$(basename "$source" .cpp)
  targets+=("$target")
  rm -rf "$build/${target}_corpus"
  mkdir -p "$build/${target}_corpus"
done

seed() {  # seed <target> <name> <hex>
  printf "$(printf '%s' "$3" | sed 's/../\\x&/g')" > "$build/$1_corpus/$2"
}
text() {  # text <target> <name> <text>
  printf '%s' "$3" > "$build/$1_corpus/$2"
}
text lexer_fuzz seed0 'a b: [1 2.5 "s" #"c"] (x/y) %f.txt'
text lexer_fuzz seed1 '{br {ace}} %{raw}% #{0A0B} 64#{QUJD}'
text lexer_fuzz seed2 '1-Jan-2024/10:00+2:00 $1.50 EUR$2 1x2 (1, 2) 1.2.3 50% 12:30 <tag> a@b.c http://x @r'
text lexer_fuzz seed3 'a/b: :a/b '"'"'a/b #(true) #[a 1] FFh 1.#INF ; c'
text lexer_fuzz seed4 '"^(41)^(tab)^-" #"^(1F600)"'
# The image decoders: one small file a format, its decoder's number as the first byte.
cp tests/fuzz/image_seeds/* "$build/image_fuzz_corpus/"
printf 'HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX:v\r\nX-Pad: \t p \r\n\r\n' > "$build/http_headers_fuzz_corpus/seed0"
# zlib, raw DEFLATE and gzip (checked against zlib's own inflate), the LZ decoder, an LZ round trip.
seed deflate_fuzz zlib 78DA0BC94855282CCD4CCE56482ACA2FCF5348CBAF50C82ACD2D2856C82F4B2D5228014AE72456552AA4E4A7EB29840C0EC500FA60409D
seed deflate_fuzz raw 0BC94855282CCD4CCE56482ACA2FCF5348CBAF50C82ACD2D2856C82F4B2D5228014AE72456552AA4E4A7EB29840C0EC500
seed deflate_fuzz stored 010700F8FF73746F72656421
seed deflate_fuzz gzip 1F8B081E40E20100020303006162636E616D652E747874006120636F6D6D656E7400DD9C0BC94855282CCD4CCE56482ACA2FCF5348CBAF50C82ACD2D2856C82F4B2D5228014AE72456552AA4E4A7EB29840C0EC5001B8DFF44B4000000
seed deflate_fuzz members 1F8B0800000000000203CB48CDC9C9070086A61036050000001F8B08000000000002035328CF2FCA490100CB423B4A06000000
seed deflate_fuzz dynamic 05E001090000008020FC7F9D0000000000000000
seed lz_fuzz run 08000000C8000000C8000000C2024800
seed lz_fuzz codes 100000000800000008000000C2C4C602
text lz_roundtrip_fuzz text 'The quick brown fox jumps over the lazy dog. '
text lz_roundtrip_fuzz run "$(printf 'a%.0s' $(seq 130))"
# The base 2/16/58/64 decoders (with encode-decode round trips) and map! literals.
printf 'SGVsbG8=\n; c\n0A0B' > "$build/base_fuzz_corpus/seed0"
text map_fuzz seed0 'a 1 "b" [2] c: #[d 3] 1.5 x %f 3x4 #"c" <t> 1.2.3'
# Camera frames: a 2x1 YUYV frame, and a JPEG header that does not decode.
printf '\x00\x02\x01\xeb\x80\x10\x80' > "$build/camera_fuzz_corpus/yuyv"
printf '\x01\x02\x01\xff\xd8\xff\xe0\x00\x10JFIF' > "$build/camera_fuzz_corpus/mjpeg"
# The Zanbin reader: any bytes, or (when the first byte is odd) the rest behind
# a valid header; the seeds are writer output of both flavours.
seed zanbin_fuzz compact 005A414E42494E0205017E060C00000000020000000400000006000000080000000A00000061006600730078002B006B00050520A4897A0E1A03000102811801030E05010305010F030503C14F0300030000010F04C14F0000020000070473C14F0000020000050C810C00000000000004400704780A6325020427030405310000000000000000001000006BC0B2042F8010C80F28021005810804662C0474470108616222A0060704650303030303
seed zanbin_fuzz fixed 005A414E42494E0204010000000C0100000500000028000000000000000800000010000000180000002000000061000000000000006600000000000000730000000000000078000000000000002B000000000000000500000000000000030000002000000052420F000E000058030000000000000001000000020000000B000000010000001800000001000000030000000E00002401000000030000000500000000000000010000000F00000203000000FFFFFFFF0500000000000000030000000F0008000300000000000000FF000000030000000000000000000000010000000F00000204000000FFFFFFFF0F0008000000000000000000FF000000020000000000000000000000070100000000000001000000730000000500000000000000030000000B00000001000000070100000000000001000000780000000C00000000000440000000001E0000000D00000000000000000000000000000060000000
seed zanbin_fuzz framed 03058105820C616263
# load-json and load-csv: accepted input must round-trip through to-json and to-csv.
text json_fuzz seed0 '{"a": [1, -0.5e3, "\u00e9\ud83d\ude00", null, true], "b c": {}}'
printf 'a,"b,c"\r\n"d""\ne",f\n,\n' > "$build/csv_fuzz_corpus/seed0"
# load and save: what loads must save to text that loads again.
text load_fuzz seed0 'Zan [Title: "t"] a b: [1 2.5 "s"] (x/y) %f.txt #[a 1] $1.50 1x2 <t> 1-Jan-2000'
# The draw dialect's walker and operations, drawing onto a small image.
text draw_fuzz shapes 'pen 255.0.0 fill-pen linear 0.0.255 0.5 255.255.0 box 1x1 30x20 5 line-width 3 line 0x0 10x10 20x5'
text draw_fuzz blocks 'b: [circle 10x10 5 arc 20x20 8x6 0 270 closed] push [rotate 30 translate 5x5 b] clip 2x2 40x30 [spline 1x1 9x2 4x8 closed]'
text draw_fuzz paths 'shape [move 1x1 line 10x10 arc 20x5 5 5 0 sweep close] matrix [1 0 0 1 2 2] text 2x2 "hi" curve 1x1 5x9 9x1'
text draw_fuzz styles 'shadow 2x2 3 0 0.0.0 line-pattern 5 5 line-cap round line-join bevel polygon 1x1 20x3 5x15 scale 0 0 box 0x0 5x5'

total=0
for target in "${targets[@]}"; do total=$((total + ${weight[$target]:-10})); done
# Each target's seconds of the budget, at least one; `at_once` of them run together.
run() {  # run <target>
  local target=$1
  local seconds=$(((budget * ${weight[$target]:-10} + total - 1) / total))
  (cd "$build" && env ${environment[$target]:-} "./$target" -max_total_time="$seconds" \
    -max_len="${max_len[$target]:-4096}" -timeout=10 -seed="$fuzz_seed" -rss_limit_mb=2048 \
    ${options[$target]:-} "${target}_corpus" >"$target.log" 2>&1) && return 0
  echo "=== $target found a fault:"
  tail -n 60 "$build/$target.log"
  return 1
}
failed=0
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= at_once)); do wait -n || failed=1; done
  run "$target" &
done
while (($(jobs -rp | wc -l) > 0)); do wait -n || failed=1; done
for target in "${targets[@]}"; do
  printf '%-20s %s\n' "$target" "$(grep -E '^Done [0-9]+ runs' "$build/$target.log" || echo '(no summary)')"
done
exit $failed
