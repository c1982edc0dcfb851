// The evaluator's side of the hooks the datatypes offer: how an object's body
// and its change handlers run, how a port's actor functions are called, and
// where the action dispatch finds a native actor's table.
#pragma once

namespace zan::interp {

// Installs them; start-up, once the datatypes are registered.
void install_datatype_hooks();

}  // namespace zan::interp
