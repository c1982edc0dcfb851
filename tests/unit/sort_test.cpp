// Record sorting: order, stability, permutation after a throwing or lying
// comparator, and comparison counts on the shapes that break naive quicksorts.
#include "runtime/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/unwind.h"

namespace {

using namespace zan;

// A record of `size` bytes: a 32-bit key, then a 32-bit sequence number
// (its place in the input), then padding up to the size. Odd sizes exercise
// the bytewise moves.
struct Array {
    std::size_t size;
    std::vector<unsigned char> bytes;

    // Filling with 0xA5 first leaves that value in the padding, which expect_permutation later
    // looks for. A record must be at least 8 bytes, or the sequence number would run into the next
    // record.
    Array(std::size_t record_size, const std::vector<int32_t>& keys)
        : size(record_size), bytes(keys.size() * record_size, 0xA5) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            int32_t seq = int32_t(i);
            // Copied with memcpy because odd sizes leave the fields unaligned. With size 11,
            // record 1 has its key at byte 11, its sequence number at 15 and padding from 19 to
            // 21.
            std::memcpy(&bytes[i * size], &keys[i], 4);
            std::memcpy(&bytes[i * size + 4], &seq, 4);
        }
    }
    std::size_t count() const { return bytes.size() / size; }
    int32_t key(std::size_t i) const { return field(i, 0); }
    int32_t seq(std::size_t i) const { return field(i, 4); }
    int32_t field(std::size_t i, std::size_t at) const {
        int32_t v;
        std::memcpy(&v, &bytes[i * size + at], 4);
        return v;
    }
    void* data() { return bytes.data(); }
};

// Takes a bare record pointer, so it also reads records that a sort has moved out of the array
// into its scratch memory.
int32_t key_of(const void* r) {
    int32_t k;
    std::memcpy(&k, r, 4);
    return k;
}

// Shared by the tests and by_key. A test that checks the count or arms throw_after must zero it
// first, because by_key only adds to it.
long comparisons = 0;
long throw_after = -1;  // throw at that comparison; -1 never

// Flags bit 0 reverses the order, to check the pass-through words.
int by_key(const void* a, const void* b, std::uintptr_t mode, std::uintptr_t flags) {
    // EXPECT rather than ASSERT, since the ASSERT macros return without a value and cannot be used
    // in a function that returns int.
    EXPECT_EQ(mode, 77u);
    ++comparisons;
    // The count has already gone up, so throw_after = 1 throws at the first comparison. The count
    // starts at 0 and rises, so -1 is not matched.
    if (comparisons == throw_after) throw unwind::Thrown{unwind::error};
    int32_t x = key_of(a);
    int32_t y = key_of(b);
    // Compared rather than subtracted: "random" keys span the whole 32-bit range and x - y could
    // overflow. The result stays within -1 to 1, so negating it below cannot overflow either.
    int c = x < y ? -1 : x > y ? 1 : 0;
    return (flags & 1) ? -c : c;
}

using Sorter = void (*)(void*, std::size_t, std::size_t, std::uintptr_t, std::uintptr_t,
                        sort::Compare);

struct Algorithm {
    const char* name;
    Sorter sort;
    // Tells expect_sorted whether equal keys must also keep their input order.
    bool stable;
};
// KeyedSortsMatchTheCallbackSorts picks entries by index, so the order here must stay in step with
// its pairs.
const Algorithm algorithms[] = {
    {"stable-merge", sort::stable_merge, true},
    {"adaptive-quick", sort::adaptive_quick, false},
};

// Every record once, no padding byte touched.
void expect_permutation(const Array& a, const std::vector<int32_t>& keys, const std::string& what) {
    // As many places as sequence numbers: if each number is in range and none repeats, none can be
    // missing either.
    std::vector<bool> seen(a.count());
    for (std::size_t i = 0; i < a.count(); ++i) {
        int32_t s = a.seq(i);
        // The range check must come first because s indexes seen and keys below. A failed ASSERT
        // leaves only this helper, so callers that want to stop must ask HasFatalFailure.
        ASSERT_TRUE(s >= 0 && std::size_t(s) < a.count()) << what << " at " << i;
        ASSERT_FALSE(seen[s]) << what << ": record " << s << " twice";
        seen[s] = true;
        // The key must still belong to the sequence number beside it; a mismatch means parts of
        // two records were mixed by a move.
        ASSERT_EQ(a.key(i), keys[s]) << what << ": record " << s << " torn";
        for (std::size_t b = 8; b < a.size; ++b)
            ASSERT_EQ(a.bytes[i * a.size + b], 0xA5) << what << ": padding of " << s;
    }
}

void expect_sorted(const Array& a, const std::vector<int32_t>& keys, bool stable, bool reversed,
                   const std::string& what) {
    expect_permutation(a, keys, what);
    // Starting at 1 keeps i - 1 valid and skips arrays of no or one record.
    for (std::size_t i = 1; i < a.count(); ++i) {
        int32_t p = a.key(i - 1);
        int32_t k = a.key(i);
        ASSERT_TRUE(reversed ? p >= k : p <= k) << what << " out of order at " << i;
        // Holds in reversed order too: negating a comparison leaves 0 as 0, so ties still keep
        // ascending sequence numbers.
        if (stable && p == k) {
            ASSERT_LT(a.seq(i - 1), a.seq(i)) << what << " unstable at " << i;
        }
    }
}

// Builds n keys of the named pattern. "sorted" has no branch of its own and keeps the default v =
// i, as would a misspelt name. For n = 8, "organ-pipe" gives 0 1 2 3 4 3 2 1.
std::vector<int32_t> shape(const std::string& kind, std::size_t n, std::mt19937& rng) {
    std::vector<int32_t> k(n);
    for (std::size_t i = 0; i < n; ++i) {
        int32_t v = int32_t(i);
        // The + 1 keeps the divisor above zero when n is under 4. For n = 8 the keys fall in 0 to
        // 2, so ties are certain.
        if (kind == "random-dups") v = int32_t(rng() % (n / 4 + 1));
        else if (kind == "random") v = int32_t(rng());
        else if (kind == "reversed") v = int32_t(n - i);
        else if (kind == "equal") v = 5;
        else if (kind == "organ-pipe") v = int32_t(i < n / 2 ? i : n - i);
        else if (kind == "sawtooth") v = int32_t(i % 37);
        else if (kind == "nearly-sorted") v = int32_t(rng() % 50 == 0 ? rng() % n : i);
        else if (kind == "nearly-reversed") v = int32_t(rng() % 50 == 0 ? rng() % n : n - i);
        else if (kind == "two-values") v = int32_t(rng() % 2);
        k[i] = v;
    }
    return k;
}

// Each name must match a string tested in shape(), otherwise that entry silently repeats the
// sorted case.
const char* const shapes[] = {"sorted",     "random-dups", "random",        "reversed",
                              "equal",      "organ-pipe",  "sawtooth",      "nearly-sorted",
                              "nearly-reversed", "two-values"};

// Sizes around the insertion-sort cut, the 63-record pivot window, the 97-pair
// sampling step and the 512-record thresholds.
const std::size_t counts[] = {0,  1,  2,  3,  6,  7,  8,  9,   15,  62,  63,  64,  96,
                              97, 98, 200, 511, 512, 513, 1024, 1537, 5000};

TEST(Sort, ShapesAndSizes) {
    // The fixed seed makes runs repeatable. One generator feeds all the loops, so adding or
    // reordering a shape, count or size changes the random keys of the cases after it.
    std::mt19937 rng(1);
    comparisons = 0;
    throw_after = -1;
    for (const Algorithm& alg : algorithms)
        for (const char* kind : shapes)
            for (std::size_t n : counts)
                for (std::size_t size : {8u, 11u, 16u})
                    for (std::uintptr_t flags : {0u, 1u}) {
                        auto keys = shape(kind, n, rng);
                        // The sort works on this copy; keys keeps the input order that the checks
                        // look up by sequence number.
                        Array a(size, keys);
                        alg.sort(a.data(), n, size, 77, flags, by_key);
                        std::string what = std::string(alg.name) + " " + kind + " n=" +
                                           std::to_string(n) + " size=" + std::to_string(size) +
                                           " flags=" + std::to_string(flags);
                        expect_sorted(a, keys, alg.stable, flags & 1, what);
                        // Stops at the first broken combination. Without it the loops would carry
                        // on through up to 2640 cases and bury the first message.
                        if (HasFatalFailure()) return;
                    }
}

// The keyed sorts place every record where the callback sorts do with a
// comparison answering by the same key: equal keys included, both orders.
TEST(Sort, KeyedSortsMatchTheCallbackSorts) {
    using Keyed = void (*)(void*, std::size_t, std::size_t, std::size_t, bool);
    const struct {
        const Algorithm& by_callback;
        Keyed by_key;
    } pairs[] = {{algorithms[0], sort::stable_merge_by_key}, {algorithms[1], sort::adaptive_quick_by_key}};
    std::mt19937 rng(8);
    throw_after = -1;
    for (const auto& pair : pairs)
        for (const char* kind : shapes)
            for (std::size_t n : counts)
                for (std::size_t size : {8u, 16u})
                    for (std::uintptr_t flags : {0u, 1u}) {
                        auto keys = shape(kind, n, rng);
                        // Both arrays start with identical bytes, sequence numbers included.
                        // Comparing the bytes afterwards therefore shows where each equal key
                        // went, even for the sort that is not stable.
                        Array expected(size, keys), got(size, keys);
                        pair.by_callback.sort(expected.data(), n, size, 77, flags, by_key);
                        // The last argument asks for the same order that flags bit 0 gives the
                        // callback.
                        pair.by_key(got.data(), n, size, 0, flags & 1);
                        EXPECT_EQ(got.bytes, expected.bytes)
                            << pair.by_callback.name << " " << kind << " n=" << n << " size=" << size
                            << " flags=" << flags;
                    }
}

// A comparator that throws part-way leaves every record in the array once.
TEST(Sort, ThrowingComparatorLeavesAPermutation) {
    std::mt19937 rng(2);
    for (const Algorithm& alg : algorithms)
        for (const char* kind : {"random-dups", "random", "nearly-sorted", "reversed"})
            for (std::size_t n : {5u, 9u, 100u, 700u, 3000u})
                for (std::size_t size : {8u, 13u})
                    for (int trial = 0; trial < 12; ++trial) {
                        auto keys = shape(kind, n, rng);
                        Array a(size, keys);
                        comparisons = 0;
                        // Picks a comparison from 1 to 12n, so 1 to 60 for n = 5. When the sort
                        // needs fewer than that it finishes normally, and the full order is
                        // checked instead.
                        throw_after = 1 + long(rng() % (n * 12));
                        bool thrown = false;
                        try {
                            alg.sort(a.data(), n, size, 77, 0, by_key);
                        } catch (const unwind::Thrown& t) {
                            thrown = true;
                            EXPECT_EQ(t.code, uint32_t(unwind::error));
                        }
                        // Disarmed at once, because later tests such as NoQuadraticShapes use
                        // by_key without setting throw_after themselves.
                        throw_after = -1;
                        std::string what = std::string(alg.name) + " " + kind + " n=" +
                                           std::to_string(n) + (thrown ? " thrown" : " done");
                        if (thrown)
                            expect_permutation(a, keys, what);
                        else
                            expect_sorted(a, keys, alg.stable, false, what);
                        if (HasFatalFailure()) return;
                    }
    // Scratch entries must be unlinked when an exception passes through a sort, not only on a
    // normal return.
    EXPECT_EQ(sort::scratch(), nullptr);
}

// A comparator that answers at random must neither crash nor lose records.
std::mt19937 liar_rng(3);
int liar(const void*, const void*, std::uintptr_t, std::uintptr_t) {
    // The remainder is 0 to 2, converted to int before the subtraction so that 0 becomes a signed
    // -1.
    return int(liar_rng() % 3) - 1;
}

TEST(Sort, InconsistentComparatorStaysInBounds) {
    std::mt19937 rng(4);
    for (const Algorithm& alg : algorithms)
        for (std::size_t n : {2u, 7u, 8u, 100u, 600u, 4000u}) {
            auto keys = shape("random", n, rng);
            Array a(12, keys);
            alg.sort(a.data(), n, 12, 0, 0, liar);
            // No order can be expected from random answers, so only the set of records and their 4
            // padding bytes are checked.
            expect_permutation(a, keys, std::string(alg.name) + " n=" + std::to_string(n));
        }
}

// Sorted, reversed and other regular inputs stay near n log n comparisons.
TEST(Sort, NoQuadraticShapes) {
    const std::size_t n = 100000;
    // log2 of 100000 is about 16.6, rounded up to 17, which makes the limit 6,800,000 comparisons.
    const long bound = 4 * long(n) * 17;  // 4 n log2 n; quadratic would be ~100 times more
    std::mt19937 rng(5);
    for (const Algorithm& alg : algorithms)
        for (const char* kind : {"sorted", "reversed", "equal", "organ-pipe", "sawtooth",
                                 "nearly-sorted", "nearly-reversed", "two-values", "random"}) {
            auto keys = shape(kind, n, rng);
            Array a(8, keys);
            comparisons = 0;
            alg.sort(a.data(), n, 8, 77, 0, by_key);
            EXPECT_LT(comparisons, bound) << alg.name << " " << kind;
            expect_sorted(a, keys, alg.stable, false, std::string(alg.name) + " " + kind);
        }
}

TEST(Sort, PresortedInputCostsOnePass) {
    for (const Algorithm& alg : algorithms)
        for (const char* kind : {"sorted", "reversed"}) {
            std::mt19937 rng(6);
            auto keys = shape(kind, 10000, rng);
            Array a(8, keys);
            comparisons = 0;
            alg.sort(a.data(), keys.size(), 8, 77, 0, by_key);
            // Exact, not a limit: 10000 records have 9999 neighbouring pairs, each compared once.
            // The reversed keys are strictly descending, so the whole input is one run that can be
            // turned round without comparing again.
            EXPECT_EQ(comparisons, long(keys.size()) - 1) << alg.name << " " << kind;
            expect_sorted(a, keys, alg.stable, false, alg.name);
        }
}

TEST(SortRun, FindRun) {
    struct Case {
        std::vector<int32_t> keys;
        std::size_t run;
        std::vector<int32_t> after;  // keys after the call
    };
    // In the second case 5 4 3 falls strictly and the tie 3 3 ends the run, so three records are
    // reversed. Reversing across a tie would swap equal records and lose stability. In {2, 2, 1}
    // the opening tie counts as ascending, so the run ends before the 1.
    const Case cases[] = {
        {{1, 2, 2, 3, 1}, 4, {1, 2, 2, 3, 1}},
        {{5, 4, 3, 3, 1}, 3, {3, 4, 5, 3, 1}},  // strictly descending only
        {{5, 4, 3, 2, 1}, 5, {1, 2, 3, 4, 5}},
        {{2, 2, 1}, 2, {2, 2, 1}},
        {{7}, 1, {7}},
        {{2, 1}, 2, {1, 2}},
    };
    for (const Case& c : cases) {
        Array a(8, c.keys);
        comparisons = 0;
        throw_after = -1;
        auto* base = static_cast<std::byte*>(a.data());
        std::byte* end = sort::find_run(base, base + a.bytes.size(), 8, 77, 0, by_key);
        // The returned pointer is one past the run, so 24 bytes from base means a run of 3
        // records.
        EXPECT_EQ(std::size_t(end - base) / 8, c.run);
        for (std::size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(a.key(i), c.after[i]);
    }
}

TEST(SortRun, MergeRunsBothWaysKeepsFirstRunFirst) {
    // The left run shorter (forward merge) and the right run shorter (backward).
    const std::vector<std::vector<int32_t>> inputs = {
        {1, 3, 3, 0, 1, 3, 3, 4, 9},
        {0, 1, 3, 3, 4, 9, 1, 3, 3},
        {5, 1, 2, 3, 4},
        {1, 2, 3, 4, 0},
    };
    // Length of the left run in each input, matched by index. Both parts must already be
    // ascending: input 0 splits into 1 3 3 and 0 1 3 3 4 9.
    const std::size_t middles[] = {3, 6, 1, 4};
    for (std::size_t t = 0; t < inputs.size(); ++t) {
        Array a(8, inputs[t]);
        std::vector<unsigned char> buffer(8 * inputs[t].size());
        auto* base = static_cast<std::byte*>(a.data());
        sort::Context context{8, 77, 0, by_key};
        sort::merge_runs(base, base + middles[t] * 8, base + a.bytes.size(),
                         reinterpret_cast<std::byte*>(buffer.data()), context);
        // Sequence numbers are the places before the merge, so a tie taken from the right run
        // first shows up as unstable. In input 0 the four 3s must come out as records 1, 2, 5, 6.
        expect_sorted(a, inputs[t], true, false, "merge " + std::to_string(t));
    }
}

TEST(SortRun, Swap) {
    for (std::size_t size : {12u, 13u, 3u})
        for (bool bytewise : {false, true}) {
            // One byte longer than the largest size, so a write past the end of the swapped part
            // is noticed.
            unsigned char a[14];
            unsigned char b[14];
            for (int i = 0; i < 14; ++i) {
                // The two arrays share no value, so each byte shows both the array and the offset
                // it came from.
                a[i] = (unsigned char)i;
                b[i] = (unsigned char)(100 + i);
            }
            sort::swap(a, b, size, bytewise);
            for (int i = 0; i < 14; ++i) {
                bool in = std::size_t(i) < size;
                EXPECT_EQ(a[i], in ? 100 + i : i) << size << " " << i;
                EXPECT_EQ(b[i], in ? i : 100 + i) << size << " " << i;
            }
        }
}

TEST(Sort, BufferSizeOverflowRaisesNoMemory) {
    int32_t one[4] = {1, 0, 0, 0};
    try {
        // The count is a quarter of the largest size_t, so multiplying it by 16 does not fit. Only
        // one real record stands behind it, so the error has to come before the sort walks the
        // claimed range.
        sort::stable_merge(one, std::size_t(-1) / 4, 16, 77, 0, by_key);
        FAIL() << "no error";
    } catch (const unwind::Thrown& t) {
        EXPECT_EQ(t.code, uint32_t(unwind::error));
        // The code alone is the same one by_key throws, so the pending id is what identifies the
        // failure as no memory.
        EXPECT_EQ(errors::pending_id(), errors::id::no_memory);
    }
    EXPECT_EQ(sort::scratch(), nullptr);
}

// While a merge runs its comparator, the records it holds aside are visible
// through scratch(); a comparator that sorts again nests a second entry.
std::vector<std::pair<std::size_t, std::size_t>> scratch_seen;  // depth, bytes
// The flags word tells the sorts apart: 1 for the outer one, 2 for the nested one.
int observing(const void* a, const void* b, std::uintptr_t, std::uintptr_t flags) {
    std::size_t depth = 0;
    // Walks from the innermost sort outwards, so the number of links is the nesting depth.
    for (const sort::Scratch* s = sort::scratch(); s; s = s->outer) {
        ++depth;
        EXPECT_EQ(s->compare, observing);
        EXPECT_EQ(s->bytes % s->size, 0u);
        // every byte reported holds a copy of a record: its key is a real one
        for (std::size_t at = 0; at < s->bytes; at += s->size)
            EXPECT_LT(unsigned(key_of(s->data + at)), 1000u);
    }
    // Starts a second sort in the middle of the outer one. The inner keys also contain 3, but the
    // inner sort passes flags 2, which stops it from nesting again.
    if (flags == 1 && key_of(a) == 3 && key_of(b) < 1000) {
        std::vector<int32_t> inner_keys = {4, 3, 2, 1, 0, 9, 8, 7};
        Array inner(8, inner_keys);
        sort::stable_merge(inner.data(), inner.count(), 8, 0, 2, observing);
    }
    // Recorded after any nested sort has returned, so the nested calls have already added their
    // own entries. The depth is the one measured on entry to this call.
    scratch_seen.emplace_back(depth, sort::scratch() ? sort::scratch()->bytes : 0);
    int32_t x = key_of(a);
    int32_t y = key_of(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

TEST(Sort, ScratchChainDuringMerges) {
    std::vector<int32_t> keys = {9, 8, 3, 7, 6, 1, 5, 2, 0, 4};
    Array a(8, keys);
    scratch_seen.clear();
    sort::stable_merge(a.data(), a.count(), 8, 0, 1, observing);
    expect_sorted(a, keys, true, false, "observed");
    bool nested = false;
    for (auto [depth, bytes] : scratch_seen) {
        // Every recorded comparison must have seen an entry, whichever stage of the sort made it.
        EXPECT_GE(depth, 1u);
        // A depth of 2 comes from a comparison inside the nested sort, with the outer sort's entry
        // still linked behind its own.
        nested = nested || depth == 2;
    }
    EXPECT_TRUE(nested);
    EXPECT_EQ(sort::scratch(), nullptr);
}

}  // namespace
