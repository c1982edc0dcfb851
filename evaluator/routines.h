// The routine registry: the C++ functions behind routine! values.
//
// A routine's code (more-block cell 2) is an index into this registry; the
// boot scripts give each routine its spec and name its C++ function by a
// stable key, so the index can change from build to build while the key stays.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "evaluator/stack.h"
#include "runtime/cell.h"
#include "runtime/memory.h"

namespace zan::routines {

// A routine reads its arguments at args (spec order, already type-checked)
// and writes its result into args[0].
using Fn = void (*)(Cell* args);

// C++ bodies of library functions: a function! whose more block holds such a
// body's index in its code cell runs it in place of its Zan body. A body
// reads the call's arguments, refinements and locals at args and leaves the
// result in args[0], answering the status of its evaluation (ok when it ran
// no script code); it answers run_zan_body for a case it leaves to the Zan
// body, which then runs with the arguments as the C++ body left them.
using BodyResult = std::optional<stack::Status>;
inline constexpr std::nullopt_t run_zan_body = std::nullopt;
using BodyFn = BodyResult (*)(Cell* args);

// Every call of a routine or a C++ body looks its function up: the first ones
// sit in plain arrays the call sites read inline (no callee slot of a function-local
// static, no vector bounds, no call); later ones are found out of line.
namespace detail {
constexpr uint32_t quick_count = 512;
extern Fn quick_fns[quick_count];
extern BodyFn quick_bodies[quick_count];
Fn at_slow(uint32_t index);
BodyFn body_at_slow(uint32_t index);
[[noreturn]] void not_done();
}  // namespace detail

// Registers a function under a key; answers its index (from 1). A key given
// twice keeps its first function. An elementary routine runs no script code,
// allocates nothing, cannot fail on arguments its spec takes and has no
// effect but its result: prepared code may call it without a frame, its
// arguments in a C++ array.
enum class Effects : bool { some, none };
uint32_t add(std::string_view key, Fn fn, Effects effects = Effects::some);
// The index of a key, 0 when unknown.
uint32_t find(std::string_view key);
inline Fn at(uint32_t index) {
    return index - 1 < detail::quick_count ? detail::quick_fns[index - 1] : detail::at_slow(index);
}
// The key of an index, empty when unknown.
std::string_view key_of(uint32_t index);

// A routine value's index in the registry, 0 when it names none.
inline uint32_t index_of(const Cell& routine) {
    const Cell& code = memory::buffer(callable_more(routine))->cells()[2];
    return is(code, Type::integer) && int_of(code) > 0 ? uint32_t(int_of(code)) : 0;
}
// Whether the routine at an index was registered as elementary.
bool elementary(uint32_t index);

// Runs a routine value whose arguments are in place at the argument base.
inline void exec(const Cell& routine) {
    uint32_t index = index_of(routine);
    Fn fn = index ? at(index) : nullptr;
    if (!fn) [[unlikely]]
        detail::not_done();
    fn(stack::s.base);
}

// Registers a C++ body under a key, as add does a routine.
uint32_t add_body(std::string_view key, BodyFn fn);
uint32_t find_body(std::string_view key);
inline BodyFn body_at(uint32_t index) {
    return index - 1 < detail::quick_count ? detail::quick_bodies[index - 1] : detail::body_at_slow(index);
}

}  // namespace zan::routines
