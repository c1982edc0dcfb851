// zan's data written in before anything else runs. A page fault costs some
// 10-17 us on the virtual machines zan is measured on, and every page of the
// data or the zeroed data a start-up writes met one of its own: one madvise
// maps them for a fraction of that. The code is left to fault in: the kernel
// maps 16 pages around each fault, so a start-up meets some thirty faults in
// it, while mapping it whole made three quarters of a megabyte more of every
// run's memory for a few tenths of a millisecond. The block-program table is
// left out of the zeroed data (3 MB, of which a run touches a few dozen
// entries, most of them a page each).
// Only an optimisation: where the kernel lacks the advice nothing changes.
#include <link.h>
#include <sys/mman.h>

#include <cstdint>
#include <iterator>

#include "evaluator/state.h"

namespace {

constexpr uintptr_t page = 4096;

uintptr_t page_down(uintptr_t a) { return a & ~(page - 1); }
uintptr_t page_up(uintptr_t a) { return page_down(a + page - 1); }

void populate(uintptr_t from, uintptr_t to) {
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

// The program's writable segment past the part the loader made read-only
// after relocating, but for the pages wholly inside the block-program table.
// The program comes first; the libraries are passed over.
int populate_data(dl_phdr_info* info, size_t, void*) {
    uintptr_t relro_end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_GNU_RELRO) relro_end = page_down(info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
    const zan::interp::steps::Table& programs = zan::interp::programs;
    uintptr_t skip_from = page_up(reinterpret_cast<uintptr_t>(std::begin(programs.entries)));
    uintptr_t skip_to = page_down(reinterpret_cast<uintptr_t>(std::end(programs.unmade)));
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W)) continue;
        uintptr_t from = page_down(info->dlpi_addr + ph.p_vaddr);
        uintptr_t to = page_up(info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
        if (from < relro_end) from = relro_end;
        if (skip_from < skip_to && from <= skip_from && skip_to <= to) {
            populate(from, skip_from);
            populate(skip_to, to);
        } else {
            populate(from, to);
        }
    }
    return 1;
}

// Before the other static constructors, which write much of the data.
[[gnu::constructor(101)]] void prefault() { dl_iterate_phdr(populate_data, nullptr); }

}  // namespace
