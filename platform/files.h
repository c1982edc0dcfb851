// Files and directories: the file! actions read, write, delete, rename and
// query, and the routines create-dir, exists?, get-current-dir,
// set-current-dir and write-stdout.
#pragma once

#include <string>

#include "runtime/cell.h"
#include "runtime/errors.h"

namespace zan::platform::files {

// Raises the error with what as its first argument and the system's reason
// for errno err, as text, as its second.
[[noreturn]] void fail(errors::Id id, const Cell& what, int err);

// Whether a file! names a directory by its spelling: it ends in a slash (or
// backslash), or it is ".", "..", or ends in "/." or "/..".
bool dir_path_q(const Cell& file);

// The file's contents as a string! (text), binary! or block! of lines; a
// directory spelling lists the directory. Raises access cannot-open.
Cell read(const Cell& file, const Cell& part, const Cell& seek, bool binary, bool lines);
// Writes data into the file; dest null writes to standard output. A whole
// write replaces a regular file safely (platform/replace.h); /append and
// /seek write in place, the room taken first. Raises access cannot-open, or
// cannot-write for a failure once the file is open.
void write(const Cell* dest, const Cell& data, const Cell& part, const Cell& seek, bool binary,
           bool append, bool lines);
// The directory's entries, sorted, directories with a trailing "/"; a name
// that is not UTF-8 comes with percent escapes (file::from_os_path).
Cell read_dir(const Cell& dir);

// Installs the file! services and registers the routines.
void install();

}  // namespace zan::platform::files
