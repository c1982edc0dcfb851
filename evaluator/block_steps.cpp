// The table of block programs (see block_steps.h): empty entries until a
// block that maps to them is run twice.
#include "evaluator/block_steps.h"

namespace zan::interp::steps {

constinit Program table[1u << table_bits];
constinit Program unprogrammable, not_worth_keeping;

}  // namespace zan::interp::steps
