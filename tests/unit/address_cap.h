// Test helper: caps the process's address space at what it maps now plus some
// room, while alive, so that a large request is refused as on a full machine.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace zan::test {

inline uint64_t mapped_bytes() {
    uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

class AddressSpaceCap {
public:
    explicit AddressSpaceCap(uint64_t room) {
        if (getrlimit(RLIMIT_AS, &old_) != 0) return;
        rlimit tight{mapped_bytes() + room, old_.rlim_max};
        capped_ = setrlimit(RLIMIT_AS, &tight) == 0;
    }
    ~AddressSpaceCap() { lift(); }
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

    bool capped() const { return capped_; }
    void lift() {
        if (capped_) setrlimit(RLIMIT_AS, &old_);
        capped_ = false;
    }

private:
    rlimit old_{};
    bool capped_ = false;
};

}  // namespace zan::test
