// Set, text and encoding natives: print and prin, stats, the set operations,
// case changes, percent and base encodings, checksums, compression, and the
// front ends of the lexer (transcode) and the parse engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/cell.h"
#include "evaluator/natives.h"

namespace zan::natives {

stack::Status n_print(int32_t check, const int32_t* refs);
stack::Status n_prin(int32_t check, const int32_t* refs);
stack::Status n_stats(int32_t check, const int32_t* refs);
stack::Status n_union(int32_t check, const int32_t* refs);
stack::Status n_intersect(int32_t check, const int32_t* refs);
stack::Status n_unique(int32_t check, const int32_t* refs);
stack::Status n_difference(int32_t check, const int32_t* refs);
stack::Status n_exclude(int32_t check, const int32_t* refs);
stack::Status n_complement_q(int32_t check, const int32_t* refs);
stack::Status n_dehex(int32_t check, const int32_t* refs);
stack::Status n_enhex(int32_t check, const int32_t* refs);
stack::Status n_debase(int32_t check, const int32_t* refs);
stack::Status n_enbase(int32_t check, const int32_t* refs);
stack::Status n_uppercase(int32_t check, const int32_t* refs);
stack::Status n_lowercase(int32_t check, const int32_t* refs);
stack::Status n_to_local_file(int32_t check, const int32_t* refs);
stack::Status n_checksum(int32_t check, const int32_t* refs);
stack::Status n_compress(int32_t check, const int32_t* refs);
stack::Status n_decompress(int32_t check, const int32_t* refs);
stack::Status n_transcode(int32_t check, const int32_t* refs);
stack::Status n_parse(int32_t check, const int32_t* refs);

// Whether the last text print or prin wrote ended with a new line.
bool last_print_newline();


// A new binary! holding a copy of the bytes.
Cell make_binary(const uint8_t* bytes, size_t length);

}  // namespace zan::natives
