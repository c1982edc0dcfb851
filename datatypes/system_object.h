// Fields of the system object by path, for the runtime's parts that read or
// fill them (the library's side of the object is library/system.h).
#pragma once

#include <cstddef>
#include <initializer_list>

#include "runtime/cell.h"

namespace zan::system_object {

// The longest path field reads.
constexpr size_t max_depth = 8;

// The value slot at a path of field names from the global word `system`;
// null when a step is missing or not an object, and before the boot scripts
// have made `system` (callers then use their own defaults). Valid until the
// next allocation.
Cell* field(std::initializer_list<const char*> path);

}  // namespace zan::system_object
