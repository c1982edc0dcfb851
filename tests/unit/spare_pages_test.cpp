// Pages of freed big frames: the next big buffers take them without faulting
// them in again, read zero wherever fresh pages would, go back to the system
// once idle, and give way when the address space runs short.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/unwind.h"
#include "tests/unit/address_cap.h"

namespace zan {
namespace {

using memory::buffer;
using memory::Series;
namespace flag = memory::flag;

constexpr uint64_t mb = 1u << 20;

uint64_t minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return uint64_t(u.ru_minflt);
}

// Address space the process holds.
// Bytes of s's data in [from, to) other than byte.
uint32_t bytes_other_than(Series* s, uint32_t from, uint32_t to, uint8_t byte) {
    uint32_t other = 0;
    for (uint32_t i = from; i < to; ++i) other += s->data()[i] != std::byte(byte);
    return other;
}

class SparePages : public ::testing::Test {
protected:
    void SetUp() override {
        memory::init();
        memory::set_gc_stress(0);
        collector::set_enabled(true);
        collect();
        collect();  // and whatever spare pages they left go back
    }
    void TearDown() override {
        collect();
        collector::set_enabled(false);
    }
    static void collect() {
        collector::do_cycle();
        ASSERT_EQ(memory::verify_heap(), nullptr);
    }
    // A big buffer of `bytes` every byte of which is written, dropped and
    // collected: its frame's pages are spare and hold old bytes.
    static void leave_dirty_pages(uint64_t bytes) {
        Node n = memory::alloc_bytes(uint32_t(bytes));
        ASSERT_TRUE(buffer(n)->flags & flag::big);
        std::memset(buffer(n)->data(), 0xAB, buffer(n)->capacity);
        collect();
    }
    // Grows a byte buffer from 3 MB to past `bytes` by doubling, writing each
    // grown part as an append would.
    static void build(uint64_t bytes) {
        Node n = memory::alloc_bytes(3 * mb);
        collector::NodeRoot keep(n);
        std::memset(buffer(n)->data(), 'a', buffer(n)->capacity);
        while (buffer(n)->capacity < bytes) {
            uint32_t was = buffer(n)->capacity;
            Series* s = memory::expand_series_copy(n, 0);
            std::memset(s->data() + was, 'b', s->capacity - was);
        }
    }
};

// The rebuilt buffer's pages are the freed one's: without them each round
// faults in every page again.
TEST_F(SparePages, ARebuiltBufferTakesTheFreedPages) {
    constexpr uint64_t bytes = 48 * mb;
    build(bytes);
    collect();
    uint64_t before = minor_faults();
    build(bytes);
    uint64_t faults = minor_faults() - before;
    EXPECT_LT(faults, bytes / 4096 / 8) << "of " << bytes / 4096 << " pages";
}

// Spare pages hold old bytes. The grown part of a buffer expanded with fill 0
// reads zero all the same, whether it grew within a frame made on them, moved
// into a larger frame onto them, or grew within its own over the ones it took
// before.
TEST_F(SparePages, GrownPartsReadZeroOverOldBytes) {
    struct Step {
        bool fill;  // expand_series_fill with 0, else expand_series_copy
        uint64_t size;
    };
    struct Case {
        const char* what;
        Step steps[2];
    } cases[] = {
        {"fill within a new frame", {{true, 3 * mb + mb / 2}, {true, 0}}},
        {"fill into a larger frame", {{true, 20 * mb}, {true, 0}}},
        {"copy into a larger frame, fill within it", {{false, 19 * mb}, {true, 19 * mb + mb / 2}}},
        {"copy, then fill into a larger frame", {{false, 10 * mb}, {true, 40 * mb}}},
    };
    for (const Case& c : cases) {
        leave_dirty_pages(64 * mb);
        Node n = memory::alloc_bytes(3 * mb);
        collector::NodeRoot keep(n);
        Series* s = buffer(n);
        std::memset(s->data(), 'x', s->capacity);
        uint32_t written = s->capacity;
        for (const Step& step : c.steps) {
            uint32_t was = buffer(n)->capacity;
            s = step.fill ? memory::expand_series_fill(n, step.size, 0) : memory::expand_series_copy(n, step.size);
            ASSERT_TRUE(s->flags & flag::big) << c.what;
            ASSERT_GT(s->capacity, was) << c.what;
            if (step.fill) {
                EXPECT_EQ(bytes_other_than(s, was, s->capacity, 0), 0u)
                    << c.what << ": grown from " << was << " to " << s->capacity;
            }
        }
        EXPECT_EQ(bytes_other_than(s, 0, written, 'x'), 0u) << c.what << ": the bytes written first";
        EXPECT_EQ(memory::verify_heap(), nullptr) << c.what;
    }
}

// Spare pages no buffer drew from go back at the second collection.
TEST_F(SparePages, IdlePagesGoBack) {
    uint64_t before = test::mapped_bytes();
    memory::alloc_bytes(64 * mb);
    collect();
    EXPECT_GE(test::mapped_bytes(), before + 64 * mb) << "kept for a collection";
    collect();
    EXPECT_LT(test::mapped_bytes(), before + 8 * mb) << "given back";
}

// With the address space capped, spare pages make room for what is asked
// before no-memory is raised, with no collection to free them: for a new big
// buffer and a growing one.
TEST_F(SparePages, GiveWayWhenTheAddressSpaceRunsShort) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves the address space itself";
#endif
    struct Case {
        const char* what;
        void (*run)(Node grown);
    } cases[] = {
        {"a new big buffer", [](Node) { memory::alloc_bytes(200 * mb); }},
        {"a growing big buffer", [](Node n) { memory::expand_series_copy(n, 200 * mb); }},
    };
    for (const Case& c : cases) {
        Node n = memory::alloc_bytes(8 * mb);
        collector::NodeRoot keep(n);
        memory::alloc_bytes(256 * mb);  // never touched: only address space
        collect();
        collector::set_enabled(false);
        test::AddressSpaceCap cap(64 * mb);
        ASSERT_TRUE(cap.capped());
        bool raised = false;
        try {
            c.run(n);
        } catch (const unwind::Thrown&) {
            raised = true;
        }
        cap.lift();
        collector::set_enabled(true);
        EXPECT_FALSE(raised) << c.what;
        EXPECT_EQ(memory::verify_heap(), nullptr) << c.what;
        collect();
    }
}

}  // namespace
}  // namespace zan
