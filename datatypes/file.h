// file!: a string value naming a file, molded with a leading % and quoted
// when it holds characters a bare file cannot.
//
// On Linux the local form of a file is its POSIX path, with the percent
// escapes of bytes that are not UTF-8 turned back into bytes. Reading,
// writing, querying, renaming and deleting go through the file services,
// installed through set_services by the platform layer; until then they
// raise access cannot-open with the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "datatypes/actions.h"
#include "runtime/cell.h"

namespace zan::file {

using actions::Args;

// Appends the local form of the path to the target string; with full, a
// relative path gets the current directory in front.
void to_local_path(const Cell& file, Node target, bool full);
// The local form as the operating system takes it: UTF-8, with the escapes
// of from_os_path turned back into their bytes. A name holding NUL names no
// file: it raises script invalid-arg with the file.
std::string to_os_path(const Cell& file);
// A file! naming the path's bytes. A byte that is not part of UTF-8 is
// written as a percent escape (%FF), and a "%" that would read as an escape
// as %25, so that any name the system gives names the same file back; the
// escapes read are %25 and %80 to %FF.
Cell from_os_path(std::string_view bytes);
// The process's current directory, ending in "/".
Cell os_current_dir();

struct Services {
    Cell (*read)(const Cell& file, const Cell& part, const Cell& seek, bool binary,
                 bool lines) = nullptr;
    void (*write)(const Cell& file, const Cell& data, const Cell& part, const Cell& seek,
                  bool binary, bool append, bool lines) = nullptr;
    bool (*delete_)(const Cell& file) = nullptr;
    bool (*rename)(const Cell& from, const Cell& to) = nullptr;
    Cell (*query)(const Cell& file) = nullptr;
};
void set_services(const Services& s);

// --- actions ------------------------------------------------------------------------

int32_t mold(const Cell& value, Node buffer, actions::MoldFlags flags, bool part, int32_t budget,
             int32_t indent);
void delete_(Args args);
void query(Args args);
void read(Args args, const actions::ReadRefs& r);
void rename(Args args);
void write(Args args, const actions::WriteRefs& r);

// Registers file! (parent url!).
void init();

// Filled by the lexer: whether a code point above ASCII ends a token, which
// a molded file! then quotes.
using IsDelimiter = bool (*)(uint32_t cp);
extern IsDelimiter is_delimiter;

}  // namespace zan::file
