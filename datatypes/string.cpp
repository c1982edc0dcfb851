// string! storage and its primitives.
//
// A string value is (head index, buffer node, cache node). The buffer holds
// characters from its offset to its tail in units of 1, 2 or 4 bytes; the unit
// only ever grows. Two unit rules coexist on purpose: appending keeps unit 1
// for ASCII only (so text built by form, mold and the lexer is never Latin-1
// above 0x7F), while poking and loading keep unit 1 for all of Latin-1.
//
// Positions are kept as indexes, never addresses, across anything that can
// allocate: growing or widening the buffer moves it.
#include "datatypes/string.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/series.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/unicode.h"

namespace zan::string {

namespace {

// The unit append_char needs: unit 1 holds ASCII only.
uint32_t append_width(uint32_t cp) { return cp <= 0x7F ? 1 : cp <= 0xFFFF ? 2 : 4; }

// Answers the buffer as it stands after any widening; a Series pointer taken before the call must
// not be used afterwards.
Series* widen_for(Node s, uint32_t need) {
    Series* b = memory::buffer(s);
    return b->unit() < need ? widen_to(s, b->unit(), need) : b;
}

// Room for `bytes` more behind the tail; doubles at least.
Series* room_at_tail(Node s, uint64_t bytes) {
    Series* b = memory::buffer(s);
    // head, tail and capacity are byte offsets, and capacity marks the end of the storage, not the
    // free room. The sum is 64-bit, so it cannot wrap.
    if (b->tail + bytes <= b->capacity) return b;
    uint64_t used = b->tail - b->head;
    return memory::expand_series_copy(s, series::grown_size(used + bytes, uint64_t(b->capacity - b->head) * 2));
}

// Characters from a value's position, without writing the clamp back.
uint32_t head_of(const Cell& str) { return std::min(series_index(str), buffer_length(series_node(str))); }

// Indexed by control code 0 to 31: tab (9) gives '-', newline (10) gives '/'. The entry for 30
// goes unused, because mold_char writes that code in hex.
constexpr char escapes[] = "@ABCDEFGH-/KLMNOPQRSTUVWXYZ[\\]^_";

}  // namespace

// --- cells and buffers -----------------------------------------------------------

Node make_buffer(uint32_t capacity, uint32_t unit) {
    return memory::alloc_series(capacity ? capacity : 1, unit);
}

Cell make_cell(Node n, uint32_t index, Type t) { return series_cell(t, n, index, 0); }

Cell& rs_make_at(Cell& c, uint32_t capacity) {
    // Unset first, so that if the allocation raises an error the cell does not still hold its old
    // value.
    c = unset_cell();
    Node n = make_buffer(capacity, 1);
    c = make_cell(n);
    return c;
}

Cell& make_at(Cell& c, uint32_t capacity, uint32_t unit) {
    c = unset_cell();
    Node n = memory::alloc_series_unit(capacity, unit);
    c = make_cell(n);
    return c;
}

// The storage is kept for reuse. Every value on this buffer sees it emptied, not just this cell.
void rs_reset(Cell& str) {
    Series* s = memory::buffer(series_node(str));
    s->tail = s->head;
    // Going back to unit 1 is valid only because the tail has just been moved to the head:
    // remaining wide characters would be read as single bytes.
    s->flags = (s->flags & ~memory::flag::unit_mask) | 1;
    str.w1 = 0;
}

void truncate(Node s, uint32_t n) {
    Series* b = memory::buffer(s);
    // n counts characters, the tail bytes: with unit 2 and n = 3 the tail may lie at most 6 bytes
    // past the head. A shorter text is left as it is.
    uint32_t end = b->head + n * b->unit();
    if (b->tail > end) b->tail = end;
}

// --- reading ---------------------------------------------------------------------

uint32_t buffer_length(Node s) { return memory::buffer(s)->length(); }

int32_t last_char(Node s) {
    uint32_t len = buffer_length(s);
    return len ? int32_t(char_at(s, len - 1)) : -1;
}

std::byte* rs_tail(const Cell& str) { return memory::buffer(series_node(str))->at_tail(); }

bool rs_tail_q(const Cell& str) { return length(str) == 0; }

int32_t find_char(const Cell& str, uint32_t cp) {
    Node n = series_node(str);
    uint32_t head = head_of(str), len = buffer_length(n);
    // The scan uses absolute indexes, the answer is relative: with head 2, a match at index 5
    // answers 3.
    for (uint32_t i = head; i < len; i++)
        if (char_at(n, i) == cp) return int32_t(i - head);
    return -1;
}

bool has_char_q(const Cell& str, uint32_t cp, uint32_t skip, int32_t case_flag) {
    Node n = series_node(str);
    uint32_t len = buffer_length(n);
    bool fold = case_flag != 1;
    // The wanted character is folded once here, those of the text as they are read.
    if (fold) cp = unicode::to_upper(cp);
    // A step of 0 would never leave the first character.
    if (skip == 0) skip = 1;
    for (uint32_t i = head_of(str); i < len; i += skip) {
        uint32_t c = char_at(n, i);
        if ((fold ? unicode::to_upper(c) : c) == cp) return true;
    }
    return false;
}

bool head_equal_literal_q(const Cell& str, const char* text) {
    Node n = series_node(str);
    uint32_t head = head_of(str), len = std::strlen(text);
    // Checked first, so the loop below cannot read past the tail.
    if (length(str) < len) return false;
    for (uint32_t i = 0; i < len; i++)
        if (char_at(n, head + i) != uint8_t(text[i])) return false;
    return true;
}

std::string to_utf8(const Cell& str) {
    Node n = series_node(str);
    uint32_t len = buffer_length(n);
    std::string out;
    uint8_t b[4];
    for (uint32_t i = head_of(str); i < len; i++)
        out.append(reinterpret_cast<char*>(b), unicode::cp_to_utf8(char_at(n, i), b));
    return out;
}

// --- writing ---------------------------------------------------------------------

void append_char(Node s, uint32_t cp) {
    Series* b = memory::buffer(s);
    uint32_t unit = b->unit();
    // Nothing on this path allocates, so the node needs no root. A buffer that is already wider
    // takes narrow characters here too.
    if (unit >= append_width(cp) && b->tail + unit <= b->capacity) {  // the common case
        put_char(b->at_tail(), unit, cp);
        b->tail += unit;
        return;
    }
    collector::NodeRoot keep(s);  // widening and growing may both allocate
    // Widening comes before reserving room, since the room for one character depends on the final
    // unit.
    b = widen_for(s, append_width(cp));
    b = room_at_tail(s, b->unit());
    put_char(b->at_tail(), b->unit(), cp);
    b->tail += b->unit();
}

void append_ascii(Node s, std::string_view text) {
    // One byte above 0x7F sends the whole text through append_char, which widens where needed:
    // byte 0xE9 becomes character 0xE9 in a unit of at least 2.
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
    if (!ascii) {
        collector::NodeRoot keep(s);
        for (char c : text) append_char(s, uint8_t(c));
        return;
    }
    // Room for the whole text is reserved once, so the buffer cannot move during the loop and b
    // stays valid.
    Series* b = room_at_tail(s, uint64_t(text.size()) * memory::buffer(s)->unit());
    uint32_t unit = b->unit();
    for (char c : text) {
        put_char(b->at_tail(), unit, uint8_t(c));
        b->tail += unit;
    }
}

void append_utf8(Node s, std::string_view text) {
    collector::NodeRoot keep(s);
    auto* p = reinterpret_cast<const uint8_t*>(text.data());
    auto* end = p + text.size();
    while (p < end) {
        // count goes in as the bytes left and comes back as the length of the decoded sequence,
        // which then advances p. On invalid input, the characters before it have already been
        // appended.
        int32_t count = int32_t(end - p);
        int32_t cp = unicode::decode_utf8_checked(p, count);
        if (cp < 0) unicode::fire_invalid_utf8(p, uint32_t(end - p));  // cut at the end
        p += count;
        append_char(s, uint32_t(cp));
    }
}

void poke_char_at(Node s, uint32_t index, uint32_t cp) {
    collector::NodeRoot keep(s);
    Series* b = widen_for(s, unicode::char_width(cp));
    uint32_t unit = b->unit();
    // The byte just behind the new character: index 5 in unit 2 needs 12 bytes. Computed in 64
    // bits so a large index does not wrap.
    uint64_t end = (uint64_t(index) + 1) * unit;
    if (b->capacity - b->head < end)
        b = memory::expand_series_copy(s, std::max<uint64_t>(end, uint64_t(b->capacity - b->head) * 2));
    uint32_t len = (b->tail - b->head) / unit;
    if (index > len)  // no stale bytes between the old tail and the new character
        std::memset(b->at_tail(), 0, (index - len) * unit);
    put_char(b->at_head() + index * unit, unit, cp);
    // Overwriting inside the text leaves the tail alone; only an index at or past it makes the
    // text longer.
    if (index >= len) b->tail = b->head + uint32_t(end);
}

void insert_char_at(Node s, uint32_t index, uint32_t cp) {
    collector::NodeRoot keep(s);
    Series* b = widen_for(s, unicode::char_width(cp));
    b = room_at_tail(s, b->unit());
    uint32_t unit = b->unit();
    uint32_t len = (b->tail - b->head) / unit;
    index = std::min(index, len);
    // The address is taken after widening and growing, either of which may have moved the buffer.
    std::byte* at = b->at_head() + index * unit;
    std::memmove(at + unit, at, (len - index) * unit);
    put_char(at, unit, cp);
    b->tail += unit;
}

// index counts from the buffer's offset, not from str's position; str only supplies the buffer.
void remove_chars(const Cell& str, uint32_t index, uint32_t n) {
    Series* b = memory::buffer(series_node(str));
    uint32_t unit = b->unit(), len = b->length();
    if (index >= len) return;
    // Limits the removal to what exists: at index 4 of a 5-character text, n = 3 removes one.
    n = std::min(n, len - index);
    std::byte* at = b->at_head() + index * unit;
    std::memmove(at, at + n * unit, (len - index - n) * unit);
    b->tail -= n * unit;
}

void move_chars(Cell& source, Cell& target, uint32_t n) {
    collector::Root keep_source(source), keep_target(target);
    // Both positions are clamped and written back into the callers' cells before any text moves.
    uint32_t from = rs_head_index(source);
    uint32_t to = rs_head_index(target);
    n = std::min(n, length(source));
    // Each insertion may move or widen the target's buffer, so every pass goes through nodes and
    // indexes.
    for (uint32_t i = 0; i < n; i++)
        insert_char_at(series_node(target), to + i, char_at(series_node(source), from + i));
    remove_chars(source, from, n);
}

void swap_regions(std::byte* first, uint32_t first_len, uint32_t second_len) {
    if (first_len == 0 || second_len == 0) return;
    std::byte* second = first + first_len;
    // Only the shorter region is copied aside. For "ab" followed by "cde", "ab" is saved, "cde"
    // slides to the front and "ab" lands at offset 3, giving "cdeab". The slide may overlap
    // itself, hence memmove.
    if (first_len <= second_len) {
        std::vector<std::byte> scratch(first, first + first_len);
        std::memmove(first, second, second_len);
        std::memcpy(first + second_len, scratch.data(), first_len);
    } else {
        std::vector<std::byte> scratch(second, second + second_len);
        std::memmove(first + second_len, first, first_len);
        std::memcpy(first, scratch.data(), second_len);
    }
}

Node concatenate(const Cell& target, const Cell& source, int32_t count, int32_t offset,
                 bool keep_source, Mode mode) {
    Node tn = series_node(target), sn = series_node(source);
    collector::NodeRoot keep_t(tn), keep_s(sn);
    uint32_t tu = memory::buffer(tn)->unit(), su = memory::buffer(sn)->unit();
    // The target must hold the wider of the two units. A narrower source is widened only if the
    // caller allows it; otherwise its characters are converted during the copy. When both share a
    // buffer the units are equal and neither branch runs.
    if (tu < su) {
        widen_to(tn, tu, su);
        tu = su;
    } else if (tu > su && !keep_source) {
        widen_to(sn, su, tu);
        su = tu;
    }
    uint32_t from = head_of(source);
    uint32_t n = buffer_length(sn) - from;
    // A negative count takes everything from the source's head to its tail.
    if (count >= 0 && uint32_t(count) < n) n = uint32_t(count);
    Series* t = memory::buffer(tn);
    uint32_t used = t->tail - t->head;
    // Checked before anything moves: a text past the largest buffer is refused,
    // never wrapped to a short one.
    uint64_t need = uint64_t(used) + uint64_t(n) * tu;
    // Room is reserved as if all the text were added behind the tail, which also covers
    // overwriting, as that starts at the tail or before it. With 10 bytes used and 4 characters of
    // unit 2, need is 18.
    if (need > t->capacity - t->head) t = memory::expand_series_copy(tn, series::grown_size(need, need * 2));
    uint32_t bytes = n * tu;
    uint32_t tlen = used / tu;
    // Head plus offset is summed in 64 bits and held between 0 and the target's length, so a large
    // negative offset means the buffer's start.
    uint32_t at = mode == Mode::append
                      ? tlen
                      : std::min<uint32_t>(uint32_t(std::max<int64_t>(int64_t(head_of(target)) + offset, 0)), tlen);
    std::byte* dst = t->at_head() + at * tu;
    if (mode == Mode::insert) std::memmove(dst + bytes, dst, (tlen - at) * tu);

    // Re-read the source: it may share the (moved) target buffer, and an
    // insert into the same buffer shifts characters behind the insertion point.
    Series* s = memory::buffer(sn);
    uint32_t src_index = from;
    // Inserting "bcd", taken from index 1 of "abcd", at index 0 of the same buffer pushes the "b"
    // up by 3, so reading starts at index 4.
    if (sn == tn && mode == Mode::insert && from >= at) src_index += n;
    const std::byte* src = s->at_head() + src_index * su;
    if (su != tu) {
        // Here the source is the narrower one, since a narrower target has been widened above.
        for (uint32_t i = 0; i < n; i++) put_char(dst + i * tu, tu, get_char(src + i * su, su));
    } else if (sn == tn) {
        // Within one buffer the two ranges can overlap, which memcpy does not allow.
        std::memmove(dst, src, bytes);
    } else {
        std::memcpy(dst, src, bytes);
    }
    if (mode == Mode::overwrite)
        t->tail = std::max(t->tail, t->head + at * tu + bytes);
    else
        t->tail = t->head + used + bytes;
    return tn;
}

void concatenate_literal(const Cell& target, const char* text) {
    append_ascii(series_node(target), text);
}

void concatenate_literal_part(const Cell& target, const char* text, uint32_t n) {
    // The length is explicit, so the text needs no terminating NUL.
    append_ascii(series_node(target), std::string_view(text, n));
}

Cell& load_at(const uint8_t* src, uint32_t count, Cell& cell, int32_t encoding) {
    // Refused before the cell is touched, so after the error it still holds its former value.
    if (encoding != 0 && encoding != -1) {
        Cell arg = integer_cell(encoding);
        errors::fire(errors::id::invalid_arg, &arg);
    }
    cell = unset_cell();
    Node n = encoding == 0 ? unicode::load_utf8_new(src, count)
                           : unicode::load_utf16le(src, count, nullptr, false);
    cell = make_cell(n);
    return cell;
}

// --- comparing --------------------------------------------------------------------

int32_t compare_text(const Cell& a, const Cell& b, int32_t op, bool prefix) {
    bool equality = op == 0 || op == 1 || op == 2 || op == 12;
    uint32_t ha = head_of(a), hb = head_of(b);
    // Code 9 asks for identity and is settled here without reading text: same buffer and same
    // position, or not. The equality codes use the same test as a shortcut.
    if (series_node(a) == series_node(b) && ha == hb) {
        if (op == 9 || equality) return 0;
    } else if (op == 9) {
        return -1;
    }
    uint32_t la = length(a);
    // A b of type id 56 brings its own length in w3; a negative w3 means it runs to the tail.
    uint32_t lb = type_id(b) == 56 && int32_t(b.w3) >= 0 ? b.w3 : length(b);
    if (prefix) {
        // An empty prefix matches anywhere, except under code 12, where it counts as not found.
        if (lb == 0) return op == 12 ? 1 : 0;
        if (la < lb) return 1;
    } else if (la != lb) {
        // Different lengths settle equality without a walk. For the ordering codes, only an empty
        // b decides at once; otherwise the characters come first.
        if (equality || lb == 0) return 1;
    }
    uint32_t walk = std::min(la, lb);
    // Every code but 2 and 8 ignores case. "a" against "B" gives -1 when folded, but 1 under code
    // 8, because 97 is above 66.
    bool fold = op != 2 && op != 8;
    Node na = series_node(a), nb = series_node(b);
    for (uint32_t i = 0; i < walk; i++) {
        uint32_t ca = char_at(na, ha + i), cb = char_at(nb, hb + i);
        if (fold) {
            ca = unicode::to_upper(ca);
            cb = unicode::to_upper(cb);
        }
        if (ca != cb) return ca > cb ? 1 : -1;
    }
    if (prefix) return 0;
    // The shared part is equal, so the shorter text sorts first: "abc" before "abcd".
    return la > lb ? 1 : la < lb ? -1 : 0;
}

bool tag_at_q(const Cell& input, const Cell& tag) {
    uint32_t len = length(input), tl = length(tag);
    // The tag's text is held without its brackets, hence the 2 extra characters: for a tag of
    // length 1, '<' must be at 0 and '>' at 2. The text between them is not compared here.
    if (len < tl + 2) return false;
    Node n = series_node(input);
    uint32_t h = head_of(input);
    return char_at(n, h) == '<' && char_at(n, h + tl + 1) == '>';
}

bool match_at_q(const Cell& input, const Cell& pattern, int32_t op) {
    Type t = type_of(pattern);
    if (t == Type::tag) {
        if (!tag_at_q(input, pattern)) return false;
        // A copy of the input moved past the '<' lets the tag's text be compared as a plain
        // prefix; the caller's cell stays put.
        Cell inner = input;
        inner.w1 = head_of(input) + 1;
        return compare_text(inner, pattern, op, true) == 0;
    }
    if (series::is_string_like(t)) return compare_text(input, pattern, op, true) == 0;
    if (t == Type::char_) {
        if (length(input) == 0) return false;
        uint32_t c = char_at(series_node(input), head_of(input)), p = pattern.w2;
        // A lone character is compared exactly only under code 2.
        return op == 2 ? c == p : unicode::to_upper(c) == unicode::to_upper(p);
    }
    return false;
}

bool char_in_bitset_q(const Cell& str, const Cell& bitset) {
    constexpr uint32_t complemented = 1u << 19;
    if (length(str) == 0) return false;
    uint32_t c = char_at(series_node(str), head_of(str));
    Series* bits = memory::buffer(series_node(bitset));
    uint32_t bytes = bits->tail - bits->head;
    // The stored bits end here, so the complement flag answers for the rest; inside them the bit
    // alone decides.
    if (c / 8 >= bytes) return (bits->flags & complemented) != 0;
    // Bits run from the high end of each byte: 'A' (65) is in byte 8 under mask 0x40.
    return (uint8_t(bits->at_head()[c >> 3]) & (0x80u >> (c & 7))) != 0;
}

// --- numbers as text -------------------------------------------------------------

namespace {
constexpr char hex_digits[] = "0123456789ABCDEF";
}

const char* byte_to_hex(uint8_t byte) {
    // The answer points into one static buffer that the next call overwrites, so it must be used
    // or copied before then.
    static char buf[3];
    buf[0] = hex_digits[byte >> 4];
    buf[1] = hex_digits[byte & 15];
    buf[2] = 0;
    return buf;
}

const char* int_to_hex(int32_t value, bool short_form) {
    static char buf[9];
    uint32_t v = uint32_t(value);
    // Digits are filled from the right: 255 gives "000000FF". The value is unsigned, so shifting a
    // negative number brings in zeros.
    for (int i = 7; i >= 0; i--, v >>= 4) buf[i] = hex_digits[v & 15];
    buf[8] = 0;
    if (!short_form) return buf;
    // Zero is answered first: skipping its leading zeros would run through all eight digits and
    // leave an empty text.
    if (value == 0) return "00";
    const char* p = buf;
    while (*p == '0') p++;
    return p;
}

// --- form and mold ----------------------------------------------------------------

int32_t form(const Cell& value, Node buffer, bool part, int32_t budget) {
    uint32_t len = length(value);
    // A spent budget writes nothing; without part, the count of -1 copies the whole text. The
    // value's own buffer is never widened for this.
    if (!part || budget > 0) concatenate(make_cell(buffer), value, part ? budget : -1, 0, true, Mode::append);
    // The full length is charged even when less was copied, so a negative result shows the text
    // was cut: budget 3 and length 5 give -2.
    return budget - int32_t(len);
}

void count_quotes_lines(const std::byte* start, const std::byte* end, uint32_t unit,
                        uint32_t& quotes, uint32_t& lines) {
    for (; start < end; start += unit) {
        uint32_t c = get_char(start, unit);
        // The counts are added to what the caller passes in, so they must start at 0.
        quotes += c == '"';
        lines += c == '\n';
    }
}

bool braces_balanced_q(const std::byte* p, const std::byte* end, uint32_t unit) {
    // p must stand on a '{', so depth is at least 1 before the first '}' takes one away. For
    // "{a{b}}" the answer comes at the last brace.
    uint32_t depth = 0;
    for (; p < end; p += unit) {
        uint32_t c = get_char(p, unit);
        if (c == '{') depth++;
        else if (c == '}' && --depth == 0) return true;
    }
    return false;
}

void mold_char(Node buffer, uint32_t cp, bool all) {
    collector::NodeRoot keep(buffer);
    // 0x1E goes out in hex because its caret form would be "^^", which already stands for the
    // caret itself. With all set, 0xE9 becomes "^(E9)".
    if (cp == 0x1E || (cp >= 0x80 && cp <= 0x9F) || (all && cp > 0x7F)) {
        append_ascii(buffer, "^(");
        append_ascii(buffer, int_to_hex(int32_t(cp), true));
        append_char(buffer, ')');
    } else if (cp < 0x20 || cp == '"' || cp == '^') {
        append_char(buffer, '^');
        // Controls are looked up, so tab becomes "^-"; a quote or caret simply follows its caret.
        append_char(buffer, cp < 0x20 ? uint8_t(escapes[cp]) : cp);
    } else if (cp == 0x7F) {
        append_ascii(buffer, "^~");
    } else {
        append_char(buffer, cp);
    }
}

int32_t mold(const Cell& value, Node buffer, actions::MoldFlags flags, bool part, int32_t budget,
             int32_t) {
    Node n = series_node(value);
    collector::NodeRoot keep(n), keep_out(buffer);
    uint32_t head = head_of(value), len = length(value);
    uint32_t count = len;
    // With part, at most budget characters of the source are molded, and none if the budget is
    // negative.
    if (part) count = budget < 0 ? 0 : std::min<uint32_t>(len, uint32_t(budget));
    uint32_t end = head + count;

    uint32_t quotes = 0, lines = 0;
    {
        // The raw addresses are used only for this scan, before any append can allocate.
        Series* s = memory::buffer(n);
        count_quotes_lines(s->at_head() + head * s->unit(), s->at_head() + end * s->unit(), s->unit(),
                           quotes, lines);
    }
    // Braces are chosen for a text with a quote, with three or more newlines, or at least 50
    // characters long. The length test uses the whole text, even when only part of it is written.
    bool braces = lines >= 3 || quotes > 0 || len >= 50;
    append_char(buffer, braces ? '{' : '"');
    uint32_t open = 0;
    bool balanced = true;
    for (uint32_t i = head; i < end; i++) {
        uint32_t c = char_at(n, i);
        if (!braces) {
            mold_char(buffer, c, flags.all);
        } else if (c == '{') {
            // Once one '{' is found without a partner, later ones are escaped without another
            // scan: in a braced text, "a{b{c}" comes out as "a^{b^{c^}".
            if (balanced) {
                Series* s = memory::buffer(n);
                balanced = braces_balanced_q(s->at_head() + i * s->unit(), s->at_head() + end * s->unit(),
                                             s->unit());
            }
            if (balanced) {
                open++;
                append_char(buffer, '{');
            } else {
                append_ascii(buffer, "^{");
            }
        } else if (c == '}') {
            // A '}' stays plain only while a plain '{' is still open, so the text cannot close the
            // outer braces early.
            if (open > 0) {
                open--;
                append_char(buffer, '}');
            } else {
                append_ascii(buffer, "^}");
            }
        } else if (c == '"') {
            append_char(buffer, '"');
        } else if (c == '^') {
            append_ascii(buffer, "^^");
        } else {
            mold_char(buffer, c, flags.all);
        }
    }
    append_char(buffer, braces ? '}' : '"');
    // Charges the source characters plus the two delimiters: budget 10 with 5 characters leaves 3.
    // An escape such as "^-" still counts as one.
    return budget - int32_t(count) - 2;
}

}  // namespace zan::string
