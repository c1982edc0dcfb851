// Processes: the body of the call native. A command runs directly: a file!
// is the program, a string is split into the program and its arguments by
// its quotes, nothing expanded. The shell (/bin/sh -c) runs it only under
// /shell, or when its program is not found. The child's standard streams can
// be fed from and collected into values or files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cell.h"

namespace zan::platform::process {

// The words of a command as the shell would split them, with nothing
// expanded: blanks outside quotes separate them; single quotes keep all up
// to the next one; double quotes keep all but a backslash before $ ` " or \;
// outside quotes a backslash keeps the character after it. None when a quote
// is not closed.
std::optional<std::vector<std::string>> split_command(std::string_view command);

// call: the exit status when waiting (128 + the signal when killed), else the
// process id; -1 when a file, a pipe or the process cannot be made.
int32_t run(const Cell& command, bool wait, bool show, bool console, bool shell, const Cell* in,
            const Cell* out, const Cell* err);

void install();

}  // namespace zan::platform::process
