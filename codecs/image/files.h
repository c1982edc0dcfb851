// Image files to image! values and back: the format told by the first bytes,
// the file read whole, and each format's codec (codec.h) run over it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/cell.h"

namespace zan::image {

enum Format : int { bmp = 0, png = 1, gif = 2, jpeg = 3, tiff = 4, format_count = 5 };

// The format of the first bytes, or -1.
int known_format(const uint8_t* data, size_t size);
// A record of the decoded bytes; 0 when no format accepts them.
Node decode_memory(const uint8_t* data, size_t size);
// none! without a known signature; bad-media when the data does not decode.
Cell decode_binary(const Cell& bin);
// cannot-open with the file when it cannot be read or decoded.
Cell decode_file(const Cell& file);
// A binary! through decode_binary, anything else through decode_file.
Cell decode(const Cell& source);
// The encoded file as a binary!; bad-media for an image of size 0. An unknown
// format prints "Cannot find image encoder" and answers none!.
Cell encode(const Cell& img, int format);

}  // namespace zan::image
