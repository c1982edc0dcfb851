// The table of block programs (see block_steps.h): empty entries until a
// block that maps to them is run twice.
#include "evaluator/block_steps.h"

namespace zan::interp::steps {

Program table[1u << table_bits];
const Program* last_quiet = nullptr;

}  // namespace zan::interp::steps
