// Process entry: the runtime runs on a thread of its own with a large stack;
// this thread only waits while the process ends there.
#include "boot/run.h"
#include "runtime/platform.h"

int main(int argc, char** argv) { zan::platform::start(argc, argv, zan::boot::run); }
