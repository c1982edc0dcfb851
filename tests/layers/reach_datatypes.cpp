// Compiled by ctest against one layer's folder of header links: a datatypes/
// header is found from the datatypes layer and not from the runtime below it.
#include "runtime/cell.h"
#include "datatypes/string.h"
