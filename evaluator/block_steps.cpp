// The table of block programs (see block_steps.h): empty entries until a
// block that maps to them is run twice.
#include "evaluator/block_steps.h"

namespace zan::interp::steps {

constinit Program table[1u << table_bits];
uint32_t stirs = 0;
Program* quiet_body = nullptr;
constinit Program shaped, declined;
uint32_t quiet_from = 0;

void drop_stamps() {
    for (Program& p : table) p.changes = 0;
    quiet_body = nullptr;
}

}  // namespace zan::interp::steps
