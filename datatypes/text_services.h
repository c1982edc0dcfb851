// The services the encoding natives hand their work to: binary! codecs,
// checksums and compression. Each is installed at start-up by the subsystem
// that owns it (binary! here, the codecs, the file system); a native whose
// service is missing raises internal not-done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/byte_buffer.h"
#include "runtime/cell.h"

namespace zan::text_services {

struct Services {
    // Decodes the text from its position in base 2, 16, 58 or 64 into a new
    // binary! (the caller keeps the text alive); false when the text holds an
    // invalid character.
    bool (*decode_base)(int base, const Cell& text, Cell& result) = nullptr;
    // Appends the text of the bytes in base 2, 16, 58 or 64 to the string.
    void (*encode_base)(int base, const uint8_t* bytes, size_t length, Node target) = nullptr;
    // crc32, tcp and adler32: method ids 1, 0 and 7.
    int32_t (*sum)(int method, const uint8_t* bytes, size_t length) = nullptr;
    // The digest (key null) or the HMAC of md5, sha1, sha256, sha384, sha512
    // (method ids 2-6) into out, which has room for 64 bytes; false when the
    // crypto library refuses the algorithm.
    bool (*digest)(int method, const uint8_t* bytes, size_t length, const uint8_t* key,
                   size_t key_length, uint8_t* out) = nullptr;
    // The hash-table form of checksum/with an integer size.
    int32_t (*hash_table)(const uint8_t* bytes, size_t length, int32_t size) = nullptr;
    // zlib 0, deflate 1, gzip 2. compress fills out with the whole result.
    // decompress decodes into out, whose first allocation the hint (0: none)
    // sizes; false on bad data. An output longer than limit throws
    // std::bad_alloc, as memory that runs out does. Neither allocates series
    // memory, so the input may point into a series.
    void (*compress)(int method, const uint8_t* in, size_t length, ByteBuffer& out) = nullptr;
    bool (*decompress)(int method, const uint8_t* in, size_t length, size_t hint, size_t limit,
                       ByteBuffer& out) = nullptr;
    // The whole content of a file as bytes (raises its own access errors).
    std::string (*read_file)(const Cell& file) = nullptr;
};
// Replaces the whole table: an owner reads it, sets its own fields and sets it back.
void set(const Services& services);
const Services& get();

}  // namespace zan::text_services
