// The services of other subsystems, reached through their own interfaces.
#include "datatypes/series_services.h"

#include "datatypes/symbol.h"
#include "runtime/collector.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime/ownership.h"
#include "runtime/random.h"

namespace zan::series::services {

// Most functions here forward a single call to a subsystem. The ownership ones first test the
// owned flag, so a series without an owner costs one flag test.
uint32_t symbol_of(const char* name) { return symbol::make(name); }
uint32_t symbol_of_string(const Cell& string) { return symbol::make_from_string(string); }
uint32_t symbol_canonical(uint32_t id) { return symbol::resolve(id); }

bool ownership_check(const Cell& series, const char* action, int32_t index, int32_t count,
                     const Cell* value) {
    // Only a value flagged as owned has a record; most series have none.
    if (!ownership::table()) return false;
    // An image carries the flag in its own cell; other series carry it in the buffer, so values
    // sharing that buffer see the same answer.
    bool owned = is(series, Type::image)
                     ? has_flag(series, ownership::owned_cell_flag)
                     : (memory::buffer(series_node(series))->flags & memory::flag::owned) != 0;
    if (!owned) return false;
    Cell word = make_cell(Type::word, 0, symbol::make(action), uint32_t(-1));
    return ownership::check(series, word, index, count, -1, value);
}

const Cell* owner_of(Node n) { return ownership::get_owner(n); }

void ownership_release(const Cell& series, int32_t index, int32_t count) {
    memory::Series* b = memory::buffer(series_node(series));
    // Only buffers of 16-byte units hold cells, so text and bytes have nothing to release. The
    // count test also keeps a negative count from becoming huge in the cast below.
    if (b->unit() != 16 || !(b->flags & memory::flag::owned) || count < 1) return;
    ownership::unset_owner_range(series, uint32_t(index), uint32_t(count));
}

void ownership_adopt(const Cell& series, int32_t index, int32_t count) {
    Node n = series_node(series);
    memory::Series* b = memory::buffer(n);
    if (b->unit() != 16 || !(b->flags & memory::flag::owned) || count < 1) return;
    const Cell* owner_cell = ownership::get_owner(n);
    if (!owner_cell) return;
    // Owner and word are copied and rooted, so the loop does not depend on the looked-up pointers
    // staying valid.
    Cell owner = *owner_cell, word = *ownership::get_owner_word(n);
    collector::Root keep_owner(owner), keep_word(word);
    collector::NodeRoot keep_series(n);
    for (int32_t i = index; i < index + count; ++i) {
        // The length is read again on each pass: index 3 with count 5 in a block of 6 handles 3, 4
        // and 5, then stops.
        if (uint32_t(i) >= memory::buffer(n)->length()) break;
        Cell value = memory::buffer(n)->cells()[i];
        collector::Root keep_value(value);
        ownership::set_owner_deep(value, owner, word);
        // set_owner_deep worked on a local cell, so it is stored back, unless the block has
        // meanwhile become too short.
        if (uint32_t(i) < memory::buffer(n)->length()) memory::buffer(n)->cells()[i] = value;
    }
}

void ownership_bind(const Cell& series, const Cell& owner, const Cell& word) {
    Cell value = series;
    ownership::bind(value, owner, word);
}

void ownership_unbind(const Cell& series) {
    Cell value = series;
    ownership::unbind(value);
}

uint32_t murmur3(const void* bytes, size_t length) { return hashtable::murmur3(bytes, length); }

void random_seed(uint32_t seed) { random::seed(int32_t(seed)); }
int32_t random_int_range(bool secure, int32_t n) { return random::int_range(secure, n); }

}  // namespace zan::series::services
