// The routine registry: a table of (key, function) pairs, in registration order.
#include "evaluator/routines.h"

#include <string>
#include <vector>

#include "evaluator/stack.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

namespace zan::routines {

namespace {
struct Entry {
    std::string key;
    Fn fn;
};
std::vector<Entry>& table() {
    static std::vector<Entry> t;
    return t;
}
struct BodyEntry {
    std::string key;
    BodyFn fn;
};
std::vector<BodyEntry>& bodies() {
    static std::vector<BodyEntry> t;
    return t;
}
}  // namespace

namespace detail {
Fn quick_fns[quick_count];
BodyFn quick_bodies[quick_count];

Fn at_slow(uint32_t index) { return index >= 1 && index <= table().size() ? table()[index - 1].fn : nullptr; }

BodyFn body_at_slow(uint32_t index) {
    return index >= 1 && index <= bodies().size() ? bodies()[index - 1].fn : nullptr;
}

void not_done() { errors::fire(errors::id::not_done); }
}  // namespace detail

using detail::quick_bodies;
using detail::quick_count;
using detail::quick_fns;

uint32_t add(std::string_view key, Fn fn) {
    if (uint32_t i = find(key)) return i;
    table().push_back(Entry{std::string(key), fn});
    if (table().size() <= quick_count) quick_fns[table().size() - 1] = fn;
    return uint32_t(table().size());
}

uint32_t find(std::string_view key) {
    auto& t = table();
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i].key == key) return uint32_t(i + 1);
    return 0;
}

std::string_view key_of(uint32_t index) {
    return index >= 1 && index <= table().size() ? std::string_view(table()[index - 1].key) : std::string_view();
}

uint32_t add_body(std::string_view key, BodyFn fn) {
    if (uint32_t i = find_body(key)) return i;
    bodies().push_back(BodyEntry{std::string(key), fn});
    if (bodies().size() <= quick_count) quick_bodies[bodies().size() - 1] = fn;
    return uint32_t(bodies().size());
}

uint32_t find_body(std::string_view key) {
    auto& t = bodies();
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i].key == key) return uint32_t(i + 1);
    return 0;
}

}  // namespace zan::routines
