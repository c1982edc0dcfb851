// zan's own pages mapped in before anything else runs. A page fault costs
// some 12-17 us on the virtual machines zan is measured on, and a start-up
// met about eighty of them in zan's code and data: the code a fault at a
// time (the kernel maps 16 pages around each), every written page of the
// data alone. One madvise per segment maps them for a fraction of that.
// Only the code and the initialised data: the constants (the boot image,
// the Unicode and lexer tables) and the shared libraries fault in a few
// times only, since a run reads little of them, while mapping them whole
// made a megabyte and a half more of every run's memory. Zeroed data is left
// to fault in as it is first written: two of its megabytes are the
// interpreter's caches, of which a run touches a little.
// Only an optimisation: where the kernel lacks the advice nothing changes.
#include <link.h>
#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr uintptr_t page = 4096;

uintptr_t page_down(uintptr_t a) { return a & ~(page - 1); }
uintptr_t page_up(uintptr_t a) { return page_down(a + page - 1); }

void populate(uintptr_t from, uintptr_t to, int advice) {
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, advice);
}

// The program's segments: its code read in, its initialised data written
// past the part the loader made read-only after relocating. The program
// comes first; the libraries are passed over.
int populate_program(dl_phdr_info* info, size_t, void*) {
    uintptr_t relro_end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_GNU_RELRO) relro_end = page_down(info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        uintptr_t from = page_down(info->dlpi_addr + ph.p_vaddr);
        uintptr_t to = page_up(info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
        if (ph.p_flags & PF_W) {
            uintptr_t data_end = page_up(info->dlpi_addr + ph.p_vaddr + ph.p_filesz);
            populate(from > relro_end ? from : relro_end, data_end, MADV_POPULATE_WRITE);
            continue;
        }
        if (ph.p_flags & PF_X) populate(from, to, MADV_POPULATE_READ);
    }
    return 1;
}

// Before the other static constructors, which write much of the data.
[[gnu::constructor(101)]] void prefault() { dl_iterate_phdr(populate_program, nullptr); }

}  // namespace
