// The routine registry: a table of (key, function) pairs, in registration
// order, with an index by key (start-up registers a few hundred and the boot
// image looks its routines up by key).
#include "evaluator/routines.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "evaluator/stack.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

namespace zan::routines {

namespace {

struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// The functions of one kind: index i + 1 is entry i; the keys live in the
// index, whose nodes never move.
template <typename F>
class Registry {
public:
    uint32_t add(std::string_view key, F fn, F* quick, Effects effects = Effects::some) {
        auto [it, fresh] = index_.try_emplace(std::string(key), uint32_t(entries_.size() + 1));
        if (!fresh) return it->second;
        entries_.push_back(Entry{&it->first, fn, effects == Effects::none});
        if (entries_.size() <= detail::quick_count) quick[entries_.size() - 1] = fn;
        return uint32_t(entries_.size());
    }
    uint32_t find(std::string_view key) const {
        auto it = index_.find(key);
        return it == index_.end() ? 0 : it->second;
    }
    F at(uint32_t index) const { return index >= 1 && index <= entries_.size() ? entries_[index - 1].fn : nullptr; }
    bool elementary(uint32_t index) const {
        return index >= 1 && index <= entries_.size() && entries_[index - 1].elementary;
    }
    std::string_view key_of(uint32_t index) const {
        return index >= 1 && index <= entries_.size() ? std::string_view(*entries_[index - 1].key) : std::string_view();
    }

private:
    struct Entry {
        const std::string* key;
        F fn;
        bool elementary;
    };
    std::vector<Entry> entries_;
    std::unordered_map<std::string, uint32_t, KeyHash, std::equal_to<>> index_;
};

Registry<Fn>& table() {
    static Registry<Fn> t;
    return t;
}
Registry<BodyFn>& bodies() {
    static Registry<BodyFn> t;
    return t;
}

}  // namespace

namespace detail {
Fn quick_fns[quick_count];
BodyFn quick_bodies[quick_count];

Fn at_slow(uint32_t index) { return table().at(index); }
BodyFn body_at_slow(uint32_t index) { return bodies().at(index); }

void not_done() { errors::fire(errors::id::not_done); }
}  // namespace detail

uint32_t add(std::string_view key, Fn fn, Effects effects) { return table().add(key, fn, detail::quick_fns, effects); }
bool elementary(uint32_t index) { return table().elementary(index); }
uint32_t find(std::string_view key) { return table().find(key); }
std::string_view key_of(uint32_t index) { return table().key_of(index); }

uint32_t add_body(std::string_view key, BodyFn fn) { return bodies().add(key, fn, detail::quick_bodies); }
uint32_t find_body(std::string_view key) { return bodies().find(key); }

}  // namespace zan::routines
