// The heap as start-up's decode of the boot image leaves it: the build saves
// it once (zan-heapgen) and zan copies it back at start-up in place of the
// decode, which reads and builds the same 17,000-odd series at every run.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/memory.h"

namespace zan::boot {

// The heap as it stands after the decode, which began on the heap `before`
// describes; empty when it cannot be saved.
std::vector<uint8_t> save_heap(const memory::Fingerprint& before);
// Puts a saved heap back where start-up would decode; false, with nothing
// changed, when there is none or it was made by another start (another
// boot image, or a heap that began otherwise).
bool load_heap(std::string_view saved);

// The saved heap embedded in zan; empty in the other programs, and under
// ZAN_BOOT_DECODE=1.
std::string_view heap_snapshot();

}  // namespace zan::boot
