// file!: mold with the % sign and quotes, the local path form, and the file
// actions that go to the file services.
//
// A file molds bare only when the lexer reads the bare form back as the same
// file: the lexer ends a bare file at "@", ":", a paren or a Unicode space, so
// a name holding one is quoted, and the quoted form reads caret escapes, so
// carets, quotes and controls in it are escaped.
#include "datatypes/file.h"

#include "datatypes/datatype.h"
#include "datatypes/string.h"
#include "datatypes/string_actions.h"
#include "datatypes/url.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/platform.h"
#include "runtime/unicode.h"

namespace zan::file {

// Turns file! values into text and paths, and passes file actions on to installed services.
// Molding writes a % and adds quotes where a bare name would not read back. Paths from the system
// become file! values with percent escapes for awkward bytes, and to_os_path reverses this, so
// both directions share one escape test. The service table and this delimiter hook are filled from
// outside and start out null, so their users check them first.
IsDelimiter is_delimiter = nullptr;

namespace {

// set_services replaces the whole table, so a pointer left null in the new one makes that action
// unavailable again.
Services hooks;

// Does not return, which is why the actions below can call a hook right after their null check.
[[noreturn]] void unavailable(const Cell& file) { errors::fire(errors::id::cannot_open, &file); }

bool needs_quotes(uint32_t c) {
    // Until the hook is installed, characters from 0x7F up do not cause quoting.
    if (c >= 0x7F) return is_delimiter && is_delimiter(c);
    return !url::path_safe_q(c) || c == '@' || c == ':' || c == '(' || c == ')';
}

}  // namespace

void to_local_path(const Cell& file, Node target, bool full) {
    Cell held = file;
    // The appends below can allocate and so start a collection; the roots keep the source and
    // target alive through it.
    collector::Root keep(held);
    collector::NodeRoot keep_target(target);
    // An empty file counts as relative, so with full it becomes the current directory alone.
    bool relative = string::length(held) == 0 ||
                    string::char_at(series_node(held), string::rs_head_index(held)) != '/';
    Cell out = string::make_cell(target);
    if (full && relative) {
        Cell dir = os_current_dir();
        collector::Root keep_dir(dir);
        string::concatenate(out, dir, -1, 0, true, string::Mode::append);
    }
    // The directory ends in "/", so a/b under /home/ gives /home/a/b with no separator added here.
    string::concatenate(out, held, -1, 0, true, string::Mode::append);
}

namespace {

// The byte a path escape at text[at] stands for (%25 and %80 to %FF), or -1.
int escaped_byte(std::string_view text, size_t at) {
    // An escape needs two more characters after the "%", so a trailing "%4" is plain text.
    if (at + 2 >= text.size() || text[at] != '%') return -1;
    int hi = url::hex_digit(uint8_t(text[at + 1])), lo = url::hex_digit(uint8_t(text[at + 2]));
    int b = hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
    // %FF gives 255, but %41 gives -1 and stays three literal characters, because from_os_path
    // never writes it.
    return b == '%' || b >= 0x80 ? b : -1;
}

// The length of the UTF-8 character at bytes[at], 0 when it is not one.
size_t utf8_length_at(std::string_view bytes, size_t at) {
    auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
    size_t n = *p < 0x80 ? 1 : unicode::utf8_char_size(*p);
    // Rejects a bad lead byte and a sequence cut off by the end of the input, before the decoder
    // could read past it.
    if (n == 0 || n > bytes.size() - at) return 0;
    int32_t cp;
    return unicode::fast_decode_utf8_char(p, cp) == p + n && cp >= 0 ? n : 0;
}

void append_escape(std::string& out, uint8_t b) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 15];
}

}  // namespace

std::string to_os_path(const Cell& file) {
    std::string text = string::to_utf8(file);
    // Testing before decoding is enough, since no accepted escape yields a zero byte.
    if (text.find('\0') != std::string::npos) errors::fire(errors::id::invalid_arg, &file);
    std::string path;
    for (size_t i = 0; i < text.size(); ++i) {
        int b = escaped_byte(text, i);
        path += b < 0 ? text[i] : char(b);
        // Skips the two hex digits; the loop's own step skips the "%".
        if (b >= 0) i += 2;
    }
    return path;
}

Cell from_os_path(std::string_view bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size();) {
        size_t n = utf8_length_at(bytes, i);
        // A name that really contains %25 becomes %2525, which to_os_path turns back into %25. The
        // "%" in 100% starts no escape and stays bare.
        if (n == 0 || escaped_byte(bytes, i) >= 0) {
            append_escape(text, uint8_t(bytes[i]));
            // Advances one byte only, so valid text right after a bad byte is still recognized.
            ++i;
        } else {
            text.append(bytes, i, n);
            i += n;
        }
    }
    Cell result = string::make_value(uint32_t(text.size()));
    collector::Root keep(result);
    string::append_utf8(series_node(result), text);
    return set_type(result, Type::file);
}

Cell os_current_dir() {
    std::string dir = platform::get_current_dir().value_or("/");
    // to_local_path relies on this final slash when it joins names.
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    Cell result = from_os_path(dir);
    return set_type(result, Type::string);
}

void set_services(const Services& s) { hooks = s; }

// --- actions ------------------------------------------------------------------------

int32_t mold(const Cell& value, Node buffer, actions::MoldFlags, bool part, int32_t budget,
             int32_t) {
    Node n = series_node(value);
    collector::NodeRoot keep(n), keep_out(buffer);
    uint32_t len = string::buffer_length(n);
    // The position can lie past the end after the series has shrunk; such a value molds as empty.
    uint32_t head = std::min(series_index(value), len);
    uint32_t end = len;
    // A spent budget selects no characters, and the cast is reached only when it is not negative.
    if (part) end = budget < 0 ? head : head + std::min<uint32_t>(len - head, uint32_t(budget));
    string::append_char(buffer, '%');
    if (head == len) {
        string::append_ascii(buffer, "\"\"");
        return budget - 3;
    }
    bool quote = false;
    for (uint32_t i = head; i < end && !quote; ++i) quote = needs_quotes(string::char_at(n, i));
    if (quote) string::append_char(buffer, '"');
    for (uint32_t i = head; i < end; ++i) {
        uint32_t c = string::char_at(n, i);
        if (quote) string::mold_char(buffer, c, false);
        else string::append_char(buffer, c);
    }
    if (quote) string::append_char(buffer, '"');
    // Subtracts the characters, the "%" and the quotes: a:b is quoted and costs 3 + 1 + 2 = 6.
    return budget - int32_t(end - head) - 1 - (quote ? 2 : 0);
}

void read(Args args, const actions::ReadRefs& r) {
    if (r.as) errors::fire(errors::id::not_done);
    if (!hooks.read) unavailable(args[0]);
    // Stands for an absent /part or /seek, since the hooks take references and not pointers.
    Cell none = none_cell();
    args[0] =
        hooks.read(args[0], r.part ? *r.part : none, r.seek ? *r.seek : none, r.binary, r.lines);
}

void write(Args args, const actions::WriteRefs& r) {
    if (r.allow || r.as) errors::fire(errors::id::not_done);
    if (!hooks.write) unavailable(args[0]);
    Cell none = none_cell();
    hooks.write(args[0], args[1], r.part ? *r.part : none, r.seek ? *r.seek : none, r.binary,
                r.append, r.lines);
    args[0] = unset_cell();
}

void delete_(Args args) {
    if (!hooks.delete_) unavailable(args[0]);
    args[0] = logic_cell(hooks.delete_(args[0]));
}

void rename(Args args) {
    if (!hooks.rename) unavailable(args[0]);
    args[0] = logic_cell(hooks.rename(args[0], args[1]));
}

void query(Args args) {
    if (!hooks.query) unavailable(args[0]);
    args[0] = hooks.query(args[0]);
}

// Takes the marker from the slot's own type, so one macro serves slots of different signatures. It
// expects a local named row.
#define ZAN_INHERIT(slot) row.slot = decltype(row.slot)::inherited()

void init() {
    actions::Row row;
    ZAN_INHERIT(make);
    ZAN_INHERIT(to);
    ZAN_INHERIT(form);
    row.mold = &mold;
    ZAN_INHERIT(eval_path);
    url::inherit_series(row);
    row.delete_ = &delete_;
    row.query = &query;
    row.read = &read;
    row.rename = &rename;
    row.write = &write;
    datatype::register_type(Type::file, Type::url, "file!", row);
}

#undef ZAN_INHERIT

}  // namespace zan::file
