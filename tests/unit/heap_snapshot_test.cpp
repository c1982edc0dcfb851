// The saved heap, made and taken as zan-heapgen and zan do, each start in a
// process of its own (death-test children re-run this binary afresh): taken,
// it holds the library's words and a sound heap, also across a collection;
// bytes that do not fit (cut short, another magic, a heap that began
// otherwise) are refused with nothing changed, and the decode still runs.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot/heap_snapshot.h"
#include "boot/init.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/symbol.h"
#include "runtime/collector.h"
#include "runtime/memory.h"

namespace zan {
namespace {

std::string saved_path() { return ::testing::TempDir() + "zan-heap-snapshot-test.bin"; }

// Starts as zan-heapgen does and writes the saved heap to the file.
[[noreturn]] void save_to_file() {
    boot::init_runtime();
    boot::install_registries();
    memory::Fingerprint before = memory::fingerprint();
    boot::decode_image();
    std::vector<uint8_t> heap = boot::save_heap(before);
    std::ofstream out(saved_path(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(heap.data()), std::streamsize(heap.size()));
    out.close();
    std::_Exit(heap.empty() || !out ? 1 : 0);
}

// The file's bytes on pages of their own, as zan embeds them.
std::string_view on_own_pages(const std::vector<char>& bytes) {
    void* p = mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::_Exit(3);
    std::memcpy(p, bytes.data(), bytes.size());
    return {static_cast<const char*>(p), bytes.size()};
}

bool library_word(const char* name, Type t) {
    Cell* v = context::get_by_symbol(symbol::make(name), context::global());
    return v && is(*v, t);
}

// Starts as zan does with the bytes changed by `spoil` (nothing for the
// bytes as saved): exits 0 when the heap was taken, 2 when refused (then
// decoding as zan would), and 4 when the heap is not sound or lacks words.
[[noreturn]] void start_with(void (*spoil)(std::vector<char>&)) {
    std::ifstream in(saved_path(), std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty()) std::_Exit(3);
    spoil(bytes);
    boot::init_runtime();
    boot::install_registries();
    bool taken = boot::load_heap(on_own_pages(bytes));
    if (!taken) boot::decode_image();
    collector::do_cycle();
    bool sound = !memory::verify_heap() && library_word("append", Type::action) &&
                 library_word("split", Type::function) && library_word("system", Type::object);
    std::_Exit(!sound ? 4 : taken ? 0 : 2);
}

TEST(HeapSnapshotDeathTest, TakenWholeAndRefusedWhenItDoesNotFit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EXIT(save_to_file(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(start_with([](std::vector<char>&) {}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(start_with([](std::vector<char>& b) { b.resize(b.size() / 2); }), ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(start_with([](std::vector<char>& b) { b.resize(b.size() - 4096); }), ::testing::ExitedWithCode(2),
                "");
    EXPECT_EXIT(start_with([](std::vector<char>& b) { b[0] = 'X'; }), ::testing::ExitedWithCode(2), "");
    // The fingerprint's stamp count, as if start-up had made one series more.
    EXPECT_EXIT(start_with([](std::vector<char>& b) { b[16] ^= 1; }), ::testing::ExitedWithCode(2), "");
    std::remove(saved_path().c_str());
}

}  // namespace
}  // namespace zan
