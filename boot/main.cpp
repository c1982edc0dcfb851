// Process entry: the runtime runs on a large stack of its own, and the
// process ends there.
#include "boot/run.h"
#include "runtime/platform.h"

int main(int argc, char** argv) { zan::platform::start(argc, argv, zan::boot::run); }
