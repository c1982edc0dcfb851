// Writing a whole file so that a failure or a crash never leaves it half
// old, half new: the bytes go into a temporary file beside the target, are
// synced, and the temporary file is renamed over the target.
#pragma once

#include <string>
#include <string_view>

namespace zan::platform::replace {

// Who may read the new file: the target's own permission bits (a new file
// gets the usual ones, umask applied), or the owner alone.
enum class Access { keep, private_ };

// Gives the file at path exactly these bytes. A symbolic link is followed,
// so the file it names is replaced and the link stays. What is not a regular
// file (a device, a pipe, a kernel file under /proc or /sys, /dev/stdout) is
// written in place, as it has no contents to lose. Answers 0, or the errno
// of the step that failed; the target is then as it was and no temporary
// file is left.
int write_file(const std::string& path, std::string_view bytes, Access access);

}  // namespace zan::platform::replace
