// Fields of the system object by path (system_object.h).
#include "datatypes/system_object.h"

#include "datatypes/context.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"

namespace zan::system_object {

Cell* field(std::initializer_list<const char*> path) {
    Node global = context::global();
    if (!global || path.size() > max_depth) return nullptr;
    // Interning may allocate: every name first, then the walk, which does not.
    uint32_t symbols[max_depth];
    size_t n = 0;
    for (const char* name : path) symbols[n++] = symbol::make(name);
    Cell* at = context::get_by_symbol(symbol::make("system"), global);
    for (size_t i = 0; i < n; ++i) {
        if (!at || !is(*at, Type::object)) return nullptr;
        at = context::get_by_symbol(symbols[i], object::context_node(*at));
    }
    return at;
}

}  // namespace zan::system_object
