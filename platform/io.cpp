// Whole reads and writes over file descriptors.
#include "platform/io.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "runtime/termination.h"

namespace zan::platform::io {

namespace {

// A call cut short by a signal resumes, unless that signal ends the process.
bool interrupted() {
    if (errno != EINTR) return false;
    termination::end_if_asked();
    return true;
}

}  // namespace

bool write_all(int fd, const void* data, size_t size) { return write_all_at(fd, data, size, -1); }

bool write_all_at(int fd, const void* data, size_t size, off_t at) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = at < 0 ? ::write(fd, p, size) : ::pwrite(fd, p, size, at);
        if (n < 0) {
            if (interrupted()) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
        if (at >= 0) at += n;
    }
    return true;
}

// Running out of memory counts as too big: the caller raises its error, with
// the buffer already given back.
Whole read_to_end(int fd, std::string& out, size_t most) {
    size_t used = out.size();
    try {
        for (;;) {
            if (used > most) {
                out = {};
                return Whole::too_big;
            }
            if (out.size() - used < 65536) out.resize(std::min(std::max(out.size() * 2, used + 65536), most + 1));
            ssize_t n = ::read(fd, out.data() + used, out.size() - used);
            if (n < 0) {
                if (interrupted()) continue;
                out.resize(used);
                return Whole::failed;
            }
            if (n == 0) break;
            used += size_t(n);
        }
    } catch (const std::bad_alloc&) {
        out = {};
        return Whole::too_big;
    }
    out.resize(used);
    return Whole::read;
}

ssize_t read_full(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0) {
            if (interrupted()) continue;
            return -1;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    return ssize_t(got);
}

}  // namespace zan::platform::io
