// Writing files so that a failure (a full disk, a file-size limit, a signal)
// never leaves them half old, half new. A whole write goes into a temporary
// file beside the target, which is synced and renamed over it; where the file
// must be changed where it stands, the room for the new bytes is taken before
// any old byte is overwritten.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zan::platform::replace {

// Who may read the new file: the target's own permission bits, owner and
// extended attributes (its ACL among them; a new file gets what any new file
// gets), or the owner alone.
enum class Access { keep, private_ };

// The step a write failed in: the file could not be opened (or made), or it
// was open and taking the bytes failed.
enum class Step { opening, writing };

// Gives the file at path exactly these bytes. A symbolic link is followed,
// so the file it names is replaced and the link stays. What is not a regular
// file (a device, a pipe, a kernel file under /proc or /sys, /dev/stdout) is
// written in place, as it has no contents to lose; so is a file with other
// hard links, or one the process may write but not replace (see write_into).
// Answers 0, or the errno of the step that failed (kept in *failed when
// given); the target is then as it was and no temporary file is left.
int write_file(const std::string& path, std::string_view bytes, Access access,
               Step* failed = nullptr);

// Writes bytes into the file where it stands (made when missing): at offset
// at, or at its end when at is negative. A regular file gets the room first,
// and bytes beyond its old end are written before old bytes are overwritten,
// so that running out of space is an error with the old contents intact.
int write_into(const std::string& path, std::string_view bytes, int64_t at,
               Step* failed = nullptr);

}  // namespace zan::platform::replace
