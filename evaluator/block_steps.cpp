// The table of block programs (see block_steps.h): an entry takes a program
// from the pool when a position mapping to it is first looked up and keeps
// it, made when its block has run twice.
#include "evaluator/block_steps.h"

namespace zan::interp::steps {

namespace {
// Pages never touched cost nothing.
constinit Program pool[table_size];
uint32_t pool_used = 0;
}  // namespace

constinit Program* table[table_size] = {};
constinit Program unprogrammable, not_worth_keeping;

[[gnu::noinline]] Program& claim(Program*& slot) {
    slot = &pool[pool_used++];
    return *slot;
}

std::span<Program> programs() { return {pool, pool_used}; }

}  // namespace zan::interp::steps
