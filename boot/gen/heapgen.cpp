// zan-heapgen OUT: starts as zan does, decoding the boot image, and writes
// the heap as the decode leaves it to OUT, for zan to copy back at start-up.
// Exits 1 when the heap cannot be saved or written.
#include <cstdio>

#include "boot/gen/write_output.h"
#include "boot/heap_snapshot.h"
#include "boot/init.h"
#include "boot/run.h"
#include "runtime/platform.h"
#include "runtime/unwind.h"

namespace {

int generate(int argc, char** argv) {
    using namespace zan;
    if (argc != 2) {
        std::fprintf(stderr, "usage: zan-heapgen OUT\n");
        return 2;
    }
    std::vector<uint8_t> heap;
    try {
        boot::init_runtime();
        boot::install_registries();
        memory::Fingerprint before = memory::fingerprint();
        boot::decode_image();
        heap = boot::save_heap(before);
    } catch (const unwind::Thrown&) {
        std::fprintf(stderr, "zan-heapgen: the boot image cannot be decoded: %s", boot::error_report().c_str());
        return 1;
    }
    if (heap.empty()) {
        std::fprintf(stderr, "zan-heapgen: the heap holds what cannot be saved\n");
        return 1;
    }
    if (!gen::write_output(argv[1], heap)) {
        std::fprintf(stderr, "zan-heapgen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { zan::platform::start(argc, argv, generate); }
