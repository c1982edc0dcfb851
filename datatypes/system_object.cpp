// Fields of the system object by path (system_object.h).
#include "datatypes/system_object.h"

#include "datatypes/context.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"

namespace zan::system_object {

Cell* field(std::initializer_list<const char*> path) {
    Cell* at = context::get_by_symbol(symbol::make("system"), context::global());
    for (const char* name : path) {
        if (!at || !is(*at, Type::object)) return nullptr;
        at = context::get_by_symbol(symbol::make(name), object::context_node(*at));
    }
    return at;
}

}  // namespace zan::system_object
