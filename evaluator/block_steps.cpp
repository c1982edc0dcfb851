// The table of block programs (see block_steps.h): empty entries until a
// block that maps to them is run twice.
#include "evaluator/block_steps.h"

namespace zan::interp::steps {

constinit Program table[1u << table_bits];
uint32_t possible_edits = 0;
Program* last_loop_body = nullptr;
constinit Program unprogrammable, not_worth_keeping;
uint32_t edits_at_loop_body = 0;

}  // namespace zan::interp::steps
