// What the runtime runs: initialisation, then the script or the
// expression reader.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "runtime/cell.h"

namespace zan::boot {

// Runs on the runtime's stack under the outermost catch; answers the exit status.
int run(int argc, char** argv);

// Puts quit-return into the routine registry.
void register_routines();

// Ends the script with an exit status (quit/return): unwinds to the runner.
[[noreturn]] void quit(int32_t status);

// Evaluates [name arg ...]: a global function called from C++ on values that
// evaluate to themselves, no text loaded.
Cell call(const char* name, std::initializer_list<Cell> args);

// The report of the error in flight, as shown for an uncaught error.
std::string error_report();

}  // namespace zan::boot
