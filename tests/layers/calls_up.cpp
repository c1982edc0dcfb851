// A file that calls the global context of the datatypes layer: put in the
// runtime layer's archive it must not link, put in the datatypes layer's it must.
#include "datatypes/context.h"

namespace zan {
Node calls_up() { return context::global(); }
}
