// LZ decoding next to zlib inflating the same data, in one process: prints
// MB/s of output for each and their ratio. Usage: zan-lzbench FILE [REPS].
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "codecs/lz.h"

// Reads the whole file into memory and packs it once with each codec outside the timing, then
// times only the unpacking, LZ first and zlib second. The LZ output is compared with the input
// before any figure is printed. Exit code 2 means no file was named, 1 a mismatch, and 0 also
// covers data that LZ cannot shrink.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ifstream f(argv[1], std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    int reps = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<uint8_t> lz, out;
    if (!zan::lz::compress(data.data(), data.size(), lz)) {
        std::printf("lz: data does not compress\n");
        return 0;
    }
    // zsize goes in as the capacity of z and comes back from compress2 as the packed length.
    uLongf zsize = compressBound(data.size());
    std::vector<uint8_t> z(zsize);
    compress2(z.data(), &zsize, data.data(), data.size(), 6);
    using clock = std::chrono::steady_clock;
    // Returns the shortest run: 0.012, 0.010 and 0.011 s give 0.010.
    auto best = [&](auto&& fn) {
        double t = 1e9;
        for (int i = 0; i < reps; ++i) {
            auto a = clock::now();
            fn();
            t = std::min(t, std::chrono::duration<double>(clock::now() - a).count());
        }
        return t;
    };
    double t_lz = best([&] { zan::lz::decompress(lz.data(), lz.size(), out); });
    std::vector<uint8_t> zout(data.size());
    double t_z = best([&] {
        // Reset on each run, since uncompress overwrites it with the length produced.
        uLongf n = zout.size();
        uncompress(zout.data(), &n, z.data(), zsize);
    });
    if (out != data) {
        std::printf("lz: round trip differs\n");
        return 1;
    }
    double mb = data.size() / 1e6;
    std::printf("%-10s %8.1f MB/s  (%zu -> %zu bytes)\n", "lz", mb / t_lz, data.size(), lz.size());
    std::printf("%-10s %8.1f MB/s  (%zu -> %lu bytes)\n", "inflate", mb / t_z, data.size(), zsize);
    std::printf("lz/inflate time ratio %.2f\n", t_lz / t_z);
    return 0;
}
