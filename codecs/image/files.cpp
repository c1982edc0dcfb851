// The image file table and the reading and writing of whole files.
#include "codecs/image/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "codecs/image/codec.h"
#include "datatypes/binary.h"
#include "datatypes/file.h"
#include "datatypes/image_backend.h"
#include "runtime/errors.h"
#include "runtime/output.h"

namespace zan::image {

namespace {

struct FormatRow {
    const char* signatures[2];  // the first bytes; a second form or nullptr
    size_t lengths[2];
    codec::Decode decode;
    codec::Encode encode;
};

// By format number: 0 BMP, 1 PNG, 2 GIF, 3 JPEG, 4 TIFF.
const FormatRow formats[format_count] = {
    {{"BM", nullptr}, {2, 0}, codec::decode_bmp, codec::encode_bmp},
    {{"\x89PNG", nullptr}, {4, 0}, codec::decode_png, codec::encode_png},
    {{"GIF87a", "GIF89a"}, {6, 6}, codec::decode_gif, codec::encode_gif},
    {{"\xFF\xD8\xFF", nullptr}, {3, 0}, codec::decode_jpeg, codec::encode_jpeg},
    {{"II*\0", "MM\0*"}, {4, 4}, codec::decode_tiff, codec::encode_tiff},
};

void fire_bad_media(const Cell* arg = nullptr) { errors::fire(errors::id::bad_media, arg); }

// Reads a whole file with POSIX calls; false when it cannot.
bool read_file(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (int64_t(1) << 31);
    if (ok) {
        out.resize(size_t(st.st_size));
        size_t got = 0;
        while (got < out.size()) {
            ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        out.resize(got);
    }
    ::close(fd);
    return ok;
}

}  // namespace

int known_format(const uint8_t* data, size_t size) {
    for (int f = 0; f < format_count; ++f)
        for (int k = 0; k < 2; ++k) {
            const char* sig = formats[f].signatures[k];
            size_t n = formats[f].lengths[k];
            if (sig && size >= n && std::memcmp(data, sig, n) == 0) return f;
        }
    return -1;
}

Node decode_memory(const uint8_t* data, size_t size) {
    int f = known_format(data, size);
    if (f < 0) return 0;
    codec::Raster r;
    if (!formats[f].decode(data, size, r)) return 0;
    uint32_t w = r.width, h = r.height;
    return adopt_pixels(r.take(), w, h);
}

Cell decode_binary(const Cell& bin) {
    collect_if_due();  // before the bytes are pinned down by pointer
    uint32_t n = binary::rs_length_q(bin);
    // The decoders allocate nothing on our heap, so the bytes stay where they
    // are until the pixels are read; the record is made after.
    const uint8_t* d = reinterpret_cast<const uint8_t*>(binary::rs_head(bin));
    if (known_format(d, n) < 0) return none_cell();
    Node rec = decode_memory(d, n);
    if (!rec) fire_bad_media();
    Cell out;
    init_image(out, rec);
    return out;
}

Cell decode_file(const Cell& file) {
    collect_if_due();
    std::string bytes;
    Node rec = 0;
    if (read_file(file::to_os_path(file), bytes))
        rec = decode_memory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!rec) errors::fire(errors::id::cannot_open, &file);
    Cell out;
    init_image(out, rec);
    return out;
}

Cell decode(const Cell& source) {
    if (is(source, Type::binary)) return decode_binary(source);
    return decode_file(source);
}

Cell encode(const Cell& img, int format) {
    if (format < 0 || format >= format_count) {
        output::print_ascii("Cannot find image encoder\n");
        return none_cell();
    }
    if (img.w3 == 0 || !series_node(img)) fire_bad_media(&img);
    Node rec = series_node(img);
    const uint32_t* px = read_pixels(rec);
    Bitmap* b = bitmap_of(rec);
    std::string out;
    if (!formats[format].encode(px, b->width, b->height, out)) fire_bad_media(&img);
    return binary::load(out.data(), out.size());
}

}  // namespace zan::image
