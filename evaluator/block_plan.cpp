/*
 * Stores the direct-mapped plan table and its reset.
 */
#include "evaluator/block_plan.h"

namespace zan::interp::plans {

Plan table[1u << table_bits];

// Entries keep their keys and vectors.
void drop_stamps() {
    for (Plan& p : table) p.kind = Kind::unknown;
}

}  // namespace zan::interp::plans
