// The parse engine against its input: a value matched at the current index,
// the direct loops over text and bytes for repetitions and to/thru, and the
// changes insert, change and remove make to the input series.
#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <string>

#include "datatypes/bitset.h"
#include "datatypes/block.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "evaluator/dispatch.h"
#include "evaluator/parse_engine.h"
#include "runtime/unicode.h"

namespace zan::parse::detail {

namespace {

// The types that equal_in_block compares by symbol and not through the general compare.
bool is_word_family(Type t) {
    return t == Type::word || t == Type::set_word || t == Type::lit_word || t == Type::get_word ||
           t == Type::refinement;
}
bool is_bytes_input(Type t) { return t == Type::binary; }

// Case folding for matching without /case.
inline uint32_t fold(uint32_t cp) {
    // ASCII is folded in place, so unicode::to_upper is called only for code points from 128 up.
    if (cp < 128) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    return unicode::to_upper(cp);
}
// For binary input only ASCII letters fold; bytes from 128 up must be equal, since they may be
// parts of a UTF-8 sequence.
inline uint32_t fold_byte(uint32_t b) { return (b >= 'a' && b <= 'z') ? b - 32 : b; }

// Byte tables: each Latin-1 character folded, and left as it is.
const uint8_t* fold_table() {
    static uint8_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t c = 0; c < 256; c++) {
            uint32_t f = fold(c);
            // A fold that does not fit a byte leaves the character as it is: 0x178 cut to a byte
            // would become 0x78 and make the character equal to x.
            table[c] = uint8_t(f < 256 ? f : c);
        }
        made = true;
    }
    return table;
}
const uint8_t* identity_table() {
    static uint8_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t c = 0; c < 256; c++) table[c] = uint8_t(c);
        made = true;
    }
    return table;
}

// The bytes a folded one-byte value stands for (itself and its other case),
// as two bytes (the same twice for one); false when more than two fold to it.
bool fold_sources(uint32_t folded, uint8_t& a, uint8_t& b) {
    // Inverts fold_table on the first call: for each folded byte it keeps the lowest two bytes
    // that fold to it, so 0x41 gets 0x41 and 0x61.
    static uint8_t first[256], second[256], count[256];
    static bool made = false;
    if (!made) {
        const uint8_t* table = fold_table();
        for (uint32_t c = 0; c < 256; c++) {
            uint8_t f = table[c];
            if (count[f] == 0) first[f] = uint8_t(c);
            if (count[f] == 1) second[f] = uint8_t(c);
            // The count stops at 3, which is enough to tell that two bytes cannot stand for the
            // value.
            if (count[f] < 3) ++count[f];
        }
        made = true;
    }
    // A caller that gets false must compare through the fold table instead; a and b are then left
    // unchanged.
    if (folded > 255 || count[folded] == 0 || count[folded] > 2) return false;
    a = first[folded];
    b = count[folded] == 2 ? second[folded] : a;
    return true;
}

// The first index in [i, end) whose byte is a or b, else end: sixteen bytes
// compared at a time.
uint32_t find_either(const uint8_t* bytes, uint32_t i, uint32_t end, uint8_t a, uint8_t b) {
#ifdef __SSE2__
    const __m128i va = _mm_set1_epi8(char(a)), vb = _mm_set1_epi8(char(b));
    // Needs i <= end, because the difference is unsigned. Blocks are read only while sixteen bytes
    // remain, so no load passes end.
    while (end - i >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)));
        // Bit k of the mask stands for byte i + k, so the lowest set bit is the first hit: a mask
        // of 0x28 answers i + 3.
        if (hits) return i + uint32_t(__builtin_ctz(uint32_t(hits)));
        i += 16;
    }
#endif
    // Handles the last bytes, fewer than sixteen, or the whole range when SSE2 is not there.
    for (; i < end; i++)
        if (bytes[i] == a || bytes[i] == b) return i;
    return end;
}


// The view begins at the buffer's head and ignores the index of s, so callers add series_index
// themselves.
Units units_of(const Cell& s) {
    memory::Series* b = memory::buffer(series_node(s));
    return Units{b->at_head(), b->unit(), units_in(b)};
}

// A bitset!'s bytes taken once for a loop over many characters; a code
// point beyond them is in the set exactly when the set is complemented.
struct Bits {
    const uint8_t* bytes;
    uint32_t count;
    bool complemented;
    bool has(uint32_t cp) const {
        // This test also keeps the read below inside the buffer. The stored bytes are used as they
        // stand; complemented matters only past their end.
        if (cp / 8 >= count) return complemented;
        // Bits run from the highest down: code point 65 is in byte 8 under mask 0x40.
        return (bytes[cp >> 3] & (0x80u >> (cp & 7))) != 0;
    }
};
Bits bits_of(const Cell& bs) {
    return Bits{bitset::rs_head(bs), bitset::byte_count(bs), bitset::complemented(bs)};
}

void append_utf8(std::string& out, uint32_t cp) {
    uint8_t bytes[4];
    out.append(reinterpret_cast<const char*>(bytes), unicode::cp_to_utf8(cp, bytes));
}

// The bytes a value stands for in binary input; false when it stands for none.
bool pattern_bytes(const Cell& v, std::string& out) {
    Type t = type_of(v);
    out.clear();
    if (t == Type::char_) {
        uint32_t cp = v.w2;
        // A char below 256 is one raw byte, while the same character in a string goes through
        // UTF-8: char 0xE9 gives E9, but a string holding it gives C3 A9.
        if (cp < 256) out.push_back(char(cp));
        else append_utf8(out, cp);
        return true;
    }
    if (t == Type::binary) {
        Units u = units_of(v);
        for (uint32_t i = series_index(v); i < u.len; i++) out.push_back(char(u.at(i)));
        return true;
    }
    if (is_text(t)) {
        Units u = units_of(v);
        // The series holds a tag's text without its angle brackets, so they are added around it
        // here.
        if (t == Type::tag) out.push_back('<');
        for (uint32_t i = series_index(v); i < u.len; i++) append_utf8(out, u.at(i));
        if (t == Type::tag) out.push_back('>');
        return true;
    }
    return false;
}

}  // namespace

// --- matching ------------------------------------------------------------------------------

int32_t Engine::match_value(const Cell& v, bool quoted) {
    // pos() first pulls the index back to the tail if the input got shorter. The part limit may
    // still lie before the index, so the matchers test for that too.
    uint32_t i = pos(), lim = limit();
    Type it = type_of(in), vt = type_of(v);
    // Block input is decided before the datatype test below: here a datatype is compared as a
    // value with the cell, not used as a test of the cell's type.
    if (series::is_block_like(it)) {
        if (i >= lim) return -1;
        Cell here = *cell_at(series_node(in), i);
        return equal_in_block(here, v, quoted) ? 1 : -1;
    }
    if (vt == Type::datatype || vt == Type::typeset) return match_type(v);
    if (is_bytes_input(it)) return match_bytes(v, i, lim);
    return match_text(v, i, lim);
}

bool Engine::equal_in_block(const Cell& here, const Cell& v, bool quoted) {
    Type vt = type_of(v), ht = type_of(here);
    // Unquoted, a lit-word matches a plain word of the same symbol. Quoted, it falls through to
    // the word family test and matches only another lit-word.
    if (vt == Type::lit_word && !quoted) {
        return ht == Type::word && same_symbol(here, v);
    }
    if (vt == Type::lit_path && !quoted) {
        if (ht != Type::path) return false;
        Cell a = here, b = v;
        // Only the local copy is retagged, so that compare sees two paths; the rule block keeps
        // its lit-path.
        set_type(b, Type::path);
        return dispatch::compare(a, b, 0);
    }
    if (is_word_family(vt)) return ht == vt && same_symbol(here, v);
    if (vt == Type::datatype && ht != Type::datatype) return false;
    // Text must agree in type as well as content, so a string does not match a tag with the same
    // characters.
    if (is_text(vt) || is_text(ht))
        return vt == ht && string::compare_text(here, v, case_ ? 2 : 0, false) == 0;
    return dispatch::compare(here, v, case_ ? 2 : 0);
}

bool Engine::same_symbol(const Cell& a, const Cell& b) const {
    if (case_) return word_symbol(a) == word_symbol(b);
    // Without /case, two spellings are equal when their symbols resolve to the same one; with
    // /case the symbol ids themselves must be equal.
    return symbol::resolve(word_symbol(a)) == symbol::resolve(word_symbol(b));
}

// Answers the units matched: one cell in block input, or the length of the scanned token in binary
// input. Text input has no typed values and raises an error.
int32_t Engine::match_type(const Cell& v) {
    uint32_t i = pos(), lim = limit();
    Type it = type_of(in);
    if (series::is_block_like(it)) {
        if (i >= lim) return -1;
        Type t = type_of(*cell_at(series_node(in), i));
        bool ok = is(v, Type::datatype) ? Type(v.w1) == t : typeset::has(v, t);
        return ok ? 1 : -1;
    }
    if (is_text(it)) errors::fire(id::unsupported);
    // binary input: the next token of the bytes
    if (i >= lim || !g_hooks.scan_token) return -1;
    // The pin has to live until scan_token returns, since the scanner is given a raw address into
    // the buffer.
    memory::Pin pin(series_node(in));  // the scanner reads the bytes in place
    const auto* bytes_at = reinterpret_cast<const uint8_t*>(memory::buffer(series_node(in))->at_head());
    uint32_t consumed = 0;
    int32_t t = g_hooks.scan_token(bytes_at + i, lim - i, &consumed);
    if (t <= 0 || t == int32_t(Type::error)) return -1;
    bool ok = is(v, Type::datatype) ? int32_t(v.w1) == t : typeset::has(v, Type(t));
    // A token that consumed nothing counts as no match, so a success here always moves the input
    // forward.
    return ok && consumed > 0 ? int32_t(consumed) : -1;
}

int32_t Engine::match_text(const Cell& v, uint32_t i, uint32_t lim) {
    Type vt = type_of(v);
    Units u = units_of(in);
    if (vt == Type::char_) {
        if (i >= lim) return -1;
        uint32_t c = u.at(i), p = v.w2;
        return (case_ ? c == p : fold(c) == fold(p)) ? 1 : -1;
    }
    if (vt == Type::bitset) {
        if (i >= lim) return -1;
        return bits_of(v).has(u.at(i)) ? 1 : -1;
    }
    if (is_text(vt)) {
        Units p = units_of(v);
        // An index past the pattern's tail leaves an empty pattern, which matches with 0 units,
        // also at the end of the input.
        uint32_t from = std::min(series_index(v), p.len), n = p.len - from;
        bool tag = vt == Type::tag;
        uint32_t need = n + (tag ? 2 : 0);
        // lim < i is tested first because lim - i would wrap. For a tag holding the single
        // character b, n is 1 and need is 3.
        if (lim < i || lim - i < need) return -1;
        uint32_t j = i;
        // j moves past the bracket only for a tag, so the text is compared from i + 1 there and
        // from i otherwise.
        if (tag && u.at(j++) != '<') return -1;
        if (!text_equal(u, j, p, from, n)) return -1;
        if (tag && u.at(j + n) != '>') return -1;
        return int32_t(need);
    }
    return -1;
}

// Checks no bounds: the caller must have made sure that n units remain from i in u and from the
// given start in p.
bool Engine::text_equal(const Units& u, uint32_t i, const Units& p, uint32_t from, uint32_t n) const {
    if (u.unit == 1 && p.unit == 1) {
        // One byte a character on both sides: Latin-1 folds through a table.
        const uint8_t* a = reinterpret_cast<const uint8_t*>(u.p) + i;
        const uint8_t* b = reinterpret_cast<const uint8_t*>(p.p) + from;
        if (case_) return std::memcmp(a, b, n) == 0;
        const uint8_t* table = fold_table();
        for (uint32_t k = 0; k < n; k++)
            if (a[k] != b[k] && table[a[k]] != table[b[k]]) return false;
        return true;
    }
    if (case_) {
        for (uint32_t k = 0; k < n; k++)
            if (u.at(i + k) != p.at(from + k)) return false;
    } else {
        for (uint32_t k = 0; k < n; k++)
            if (fold(u.at(i + k)) != fold(p.at(from + k))) return false;
    }
    return true;
}

int32_t Engine::match_bytes(const Cell& v, uint32_t i, uint32_t lim) {
    if (is(v, Type::bitset)) {
        if (i >= lim) return -1;
        return bits_of(v).has(units_of(in).at(i)) ? 1 : -1;
    }
    // The pattern is built in the engine's shared bytes string, so each call overwrites the one
    // before.
    if (!pattern_bytes(v, bytes)) return -1;
    uint32_t n = uint32_t(bytes.size());
    if (lim < i || lim - i < n) return -1;
    Units u = units_of(in);
    for (uint32_t k = 0; k < n; k++) {
        // The cast keeps bytes from 128 up positive; a signed char 0xE9 would widen to 0xFFFFFFE9
        // and never equal the input's unit.
        uint32_t a = u.at(i + k), b = uint8_t(bytes[k]);
        if (case_ ? a != b : fold_byte(a) != fold_byte(b)) return -1;
    }
    return int32_t(n);
}

// Tries v once and hands over to the complete state. A match of 0 units succeeds without moving
// the input; a failure leaves the index where it was.
void Engine::literal(const Cell& v, bool quoted) {
    int32_t n = match_value(v, quoted);
    if (n >= 0) in.w1 = pos() + uint32_t(n);
    match = n >= 0;
    st = St::complete;
    event(ev_match, match);
}

// --- the direct loops over text and bytes --------------------------------------------------

bool Engine::direct_value(const Cell& v) const {
    Type it = type_of(in), vt = type_of(v);
    if (!is_text(it) && !is_bytes_input(it)) return false;
    return vt == Type::char_ || vt == Type::bitset || is_text(vt) ||
           (vt == Type::binary && is_bytes_input(it));
}

// Counts matches without pushing a keyword frame. Chars and bitsets advance one unit at a time
// here; other values go through repeat_sequence, which also finishes the rule.
void Engine::direct_repeat(const Cell& v, int32_t min, int32_t max) {
    uint32_t start = pos(), lim = limit(), i = start;
    int64_t count = 0;
    auto more = [&] { return max < 0 || count < max; };
    Type vt = type_of(v);
    if (vt == Type::char_ || vt == Type::bitset) {
        // One view serves the whole loop because nothing in it allocates or runs script code.
        Units u = units_of(in);
        if (vt == Type::char_) {
            uint32_t p = v.w2;
            bool bytes_in = is_bytes_input(type_of(in));
            if (bytes_in && p > 255) {
                // a wide char stands for its UTF-8 bytes: match as a sequence
                repeat_sequence(v, min, max);
                return;
            }
            if (case_) {
                while (i < lim && more() && u.at(i) == p) i++, count++;
            } else {
                // The pattern is folded once, with the same function that the loop applies to each
                // input unit.
                uint32_t fp = bytes_in ? fold_byte(p) : fold(p);
                while (i < lim && more() && (bytes_in ? fold_byte(u.at(i)) : fold(u.at(i))) == fp)
                    i++, count++;
            }
        } else {
            Bits b = bits_of(v);
            while (i < lim && more() && b.has(u.at(i))) i++, count++;
        }
    } else {
        repeat_sequence(v, min, max);
        return;
    }
    finish_repeat(start, i, count, min);
}

// Repeats a value that may span several units by calling match_value at each new position.
void Engine::repeat_sequence(const Cell& v, int32_t min, int32_t max) {
    uint32_t start = pos(), i = start;
    int64_t count = 0;
    while (max < 0 || count < max) {
        // match_value reads the input's own index, so it is moved for each try; finish_repeat then
        // sets the final position.
        in.w1 = i;
        int32_t n = match_value(v);
        if (n < 0) break;
        count++;
        if (n == 0) {  // an empty match matches every remaining time
            // Going on would never end without a maximum, as i no longer moves. With one match
            // counted and a minimum of 3, the count becomes 3 and the rule succeeds.
            count = std::max<int64_t>(count, min);
            break;
        }
        i += uint32_t(n);
    }
    finish_repeat(start, i, count, min);
}

void Engine::finish_repeat(uint32_t start, uint32_t i, int64_t count, int32_t min) {
    match = count >= min;
    // Too few matches give back everything consumed: two matches from index 0 with a minimum of 3
    // put the input back at 0.
    in.w1 = match ? i : start;
    st = St::complete;
    event(ev_match, match);
}

// Each branch sets found, the start of the first match, and len, its units; the shared end turns
// them into the new index.
void Engine::direct_to(const Cell& v, bool thru) {
    uint32_t start = pos(), lim = limit();
    Type vt = type_of(v);
    Units u = units_of(in);
    bool bytes_in = is_bytes_input(type_of(in));
    int64_t found = -1;
    uint32_t len = 0;
    if (vt == Type::char_ && !(bytes_in && v.w2 > 255)) {
        uint32_t p = v.w2;
        if (case_) {
            for (uint32_t i = start; i < lim; i++)
                if (u.at(i) == p) { found = i; break; }
        } else {
            uint32_t fp = bytes_in ? fold_byte(p) : fold(p);
            for (uint32_t i = start; i < lim; i++)
                if ((bytes_in ? fold_byte(u.at(i)) : fold(u.at(i))) == fp) { found = i; break; }
        }
        len = 1;
    } else if (vt == Type::bitset) {
        Bits b = bits_of(v);
        for (uint32_t i = start; i < lim; i++)
            if (b.has(u.at(i))) { found = i; break; }
        len = 1;
    } else if (is_text(vt) && is_text(type_of(in)) && !(vt == Type::tag)) {
        len = search_text(v, start, lim, found);
    } else {
        // The limit itself is tried as well, because an empty pattern can match there.
        for (uint32_t i = start; i <= lim; i++) {
            in.w1 = i;
            int32_t n = match_value(v);
            if (n >= 0) {
                found = i;
                len = uint32_t(n);
                break;
            }
        }
    }
    match = found >= 0;
    // With a match at 4 of 3 units, to stops at 4 and thru at 7. A failure restores start, which
    // the general loop has moved away from.
    in.w1 = match ? uint32_t(found) + (thru ? len : 0) : start;
    st = St::complete;
    event(ev_match, match);
}

// The answer is the pattern's length whether or not it was found; only found tells the two apart.
uint32_t Engine::search_text(const Cell& v, uint32_t start, uint32_t lim, int64_t& found) {
    Units u = units_of(in), p = units_of(v);
    uint32_t from = std::min(series_index(v), p.len), n = p.len - from;
    found = -1;
    if (n == 0) {
        found = start <= lim ? int64_t(start) : -1;
        return 0;
    }
    // Must come before the subtraction below, which would wrap for a pattern longer than the
    // limit.
    if (lim < n) return n;
    // With a limit of 10 and 3 units to find, the last start is 7, so reads of up to n units from
    // i stay below the limit.
    uint32_t last = lim - n;  // the last start that leaves room
    uint32_t first = case_ ? p.at(from) : fold(p.at(from));
    // A first character that folds to 256 or more cannot be looked up by byte and takes the
    // general loop at the end.
    if (u.unit == 1 && first < 256) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(u.p);
        const uint8_t* table = case_ ? identity_table() : fold_table();
        uint8_t a = uint8_t(first), b = a;
        // The second character is checked here before the rest is compared.
        int32_t second = n > 1 && p.unit == 1 ? table[p.at(from + 1)] : -1;
        // With /case both bytes stay the same. Otherwise they become the two cases of the first
        // character, and if more than two bytes fold to it the table loop below takes over.
        if (start <= last && (case_ || fold_sources(first, a, b))) {
            for (uint32_t i = start; i <= last; i++) {
                // The end given is last + 1, so that value means there are no more candidates.
                i = find_either(bytes, i, last + 1, a, b);
                if (i > last) break;
                // second is -1 for a one-character or wide pattern, which skips this test.
                // Otherwise n is at least 2, so i + 1 is still below the limit.
                if (second >= 0 && table[bytes[i + 1]] != second) continue;
                // The first character is known to match, so the comparison starts one further on
                // both sides.
                if (text_equal(u, i + 1, p, from + 1, n - 1)) {
                    found = i;
                    return n;
                }
            }
            return n;
        }
        for (uint32_t i = start; i <= last; i++) {
            if (table[bytes[i]] != first) continue;
            if (text_equal(u, i + 1, p, from + 1, n - 1)) {
                found = i;
                return n;
            }
        }
        return n;
    }
    for (uint32_t i = start; i <= last; i++) {
        uint32_t c = u.at(i);
        if ((case_ ? c : fold(c)) != first) continue;
        if (text_equal(u, i + 1, p, from + 1, n - 1)) {
            found = i;
            return n;
        }
    }
    return n;
}

// Each match in a block is one cell, so thru steps just 1 past it. The values are compared
// unquoted: a lit-word finds a word.
void Engine::block_to(const Cell& v, bool thru) {
    uint32_t start = pos(), lim = limit();
    for (uint32_t i = start; i < lim; i++) {
        // The cell is copied out, so no address into the buffer is held while the comparison runs.
        Cell here = *cell_at(series_node(in), i);
        if (equal_in_block(here, v)) {
            in.w1 = i + (thru ? 1 : 0);
            match = true;
            st = St::complete;
            event(ev_match, true);
            return;
        }
    }
    in.w1 = start;
    match = false;
    st = St::complete;
    event(ev_match, false);
}

// --- series changes ------------------------------------------------------------------------

uint32_t Engine::insert_at(uint32_t at, const Cell& value, bool only) {
    Cell* args = stack::push(in);
    stack::push(value);
    // Taken from the stack top again once both operands are pushed, so it does not rest on the
    // address from the first push.
    args = stack::s.top - 2;
    // Only the pushed copy gets the index; the engine's input keeps its own, and moving it is left
    // to the caller.
    args[0].w1 = at;
    Cell target = args[0];
    auto fn = dispatch::get_action<35>(target);
    fn(args, nullptr, only, nullptr);
    // The action leaves its result in the first operand's slot; its index past at tells how many
    // units went in.
    uint32_t after = stack::s.top[-2].w1;
    stack::pop(2);
    uint32_t n = after > at ? after - at : 0;
    // A part limit of 5 becomes 8 when 3 units go in at index 2; an insert beyond the limit leaves
    // it alone.
    shift_limit(at, int32_t(n));
    return n;
}

uint32_t Engine::change_at(uint32_t at, uint32_t count, const Cell& value, bool only) {
    stack::push(in);
    stack::push(value);
    stack::push(integer_cell(int32_t(count)));
    Cell* args = stack::s.top - 3;
    args[0].w1 = at;
    Cell target = args[0];
    auto fn = dispatch::get_action<28>(target);
    fn(args, &args[2], only, nullptr);
    uint32_t after = stack::s.top[-3].w1;
    stack::pop(3);
    uint32_t n = after > at ? after - at : 0;
    // The limit moves by the difference: 3 units replaced by 1 turn a limit of 10 into 8, but it
    // never drops below at.
    shift_limit(at, int32_t(n) - int32_t(count));
    return n;
}

void Engine::remove_at(uint32_t at, uint32_t count) {
    // With nothing to remove, neither the action nor the limit is touched.
    if (count == 0) return;
    stack::push(in);
    stack::push(integer_cell(int32_t(count)));
    Cell* args = stack::s.top - 2;
    args[0].w1 = at;
    // A type with its own remove action uses it; the others take the general series one.
    auto fn = datatype::row(type_of(args[0])).remove.fn;
    if (fn) fn(args, &args[1], nullptr);
    else series::remove(args, &args[1], nullptr);
    stack::pop(2);
    // The limit stops at the place of removal: with a limit of 10, removing 5 units at 8 leaves it
    // at 8, not 5.
    shift_limit(at, -int32_t(count));
}

bool Engine::position_of(const Cell& v, uint32_t& at) {
    Type t = type_of(v);
    if (t != Type::word && t != Type::get_word) return false;
    // A plain word that spells a keyword is never read as a position; a get-word skips this test.
    if (t == Type::word && keyword_of(v) != kw_no) return false;
    // The hook is called directly because get() raises an error for an unset word, while here that
    // only means it is no position.
    Cell val = g_hooks.get_word ? g_hooks.get_word(v) : unset_cell();
    // It must be the very same series, not one with equal content. On false, at is not written.
    if (!series::is_series(type_of(val)) || series_node(val) != series_node(in)) return false;
    at = std::min(series_index(val), tail());
    return true;
}

Cell Engine::value_operand(const Cell& after_word) {
    if (rule_end()) errors::fire(id::end, &after_word);
    Cell v = next_value();
    // Steps past the operand before a paren runs, so the rule position already stands after it
    // whatever the evaluation does.
    rule.w1++;
    Type t = type_of(v);
    if (t == Type::paren) {
        Cell r = eval(v);
        event(ev_paren, true);
        return r;
    }
    if (t == Type::word) {
        Cell r = g_hooks.get_word ? g_hooks.get_word(v) : unset_cell();
        if (is(r, Type::unset)) errors::fire(id::rule, &v);
        return r;
    }
    // Paths are refused as operands; the values that reach the return below are used as written in
    // the rules.
    if (t == Type::path || t == Type::get_path || t == Type::set_path || t == Type::lit_path)
        errors::fire(id::rule, &v);
    return v;
}

}  // namespace zan::parse::detail
