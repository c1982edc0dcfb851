// Fields of the system object by path, for the runtime's parts that read or
// fill them (the library's side of the object is library/system.h).
#pragma once

#include <initializer_list>

#include "runtime/cell.h"

namespace zan::system_object {

// The value slot at a path of field names from the global word `system`;
// null when a step is missing or not an object.
Cell* field(std::initializer_list<const char*> path);

}  // namespace zan::system_object
