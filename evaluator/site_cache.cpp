// The table of sites (see site_cache.h): empty entries until the interpreter
// first visits a position that maps to them.
#include "evaluator/site_cache.h"

namespace zan::interp::sites {

Site table[1u << table_bits];

void drop_stamps() {
    for (Site& s : table) s.node = 0;
}

}  // namespace zan::interp::sites
