// The runtime's side of the system object (library/system.zan): the routine
// behind system/options/float's change handler, and the fields the runtime
// fills and reads.
#pragma once

#include "datatypes/system_object.h"

namespace zan::system_object {

// After the boot scripts: puts the error catalogue, the standard error object
// and the lexer's exit-state words in, and lets error forms read
// system/state/stack-trace.
void install();

}  // namespace zan::system_object
