#include "evaluator/block_plan.h"

namespace zan::interp::plans {

Plan table[1u << table_bits];

}  // namespace zan::interp::plans
