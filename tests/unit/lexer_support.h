// Test helpers for the lexer: load text and render the values as text, so
// cases read as source and expected shape.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/cell.h"
#include "tests/unit/context_fixture.h"
#include "datatypes/datatype.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "evaluator/lexer.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/unwind.h"


namespace zan::lexer_test {

// Decodes the series from the cell's index to its tail and encodes each code point as UTF-8, so
// expected strings can be written plainly whatever width the text is stored in. A cell at the tail
// gives an empty string.
inline std::string text_of(const Cell& c) {
    memory::Series* s = memory::buffer(series_node(c));
    std::string out;
    uint32_t unit = s->unit();
    for (uint32_t i = series_index(c); i < s->length(); i++) {
        const std::byte* p = s->at_head() + i * unit;
        // A unit is 1, 2 or 4 bytes, lowest byte first. A one-byte unit is a whole code point and
        // not a piece of UTF-8, so a stored 0xE9 comes out as the two bytes C3 A9.
        uint32_t cp = uint32_t(p[0]);
        if (unit >= 2) cp |= uint32_t(p[1]) << 8;
        if (unit == 4) cp |= uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        // The ranges choose one to four output bytes. For 0x3B1 the second branch gives 0xC0 |
        // 0x0E = 0xCE and 0x80 | 0x31 = 0xB1.
        if (cp < 0x80) out.push_back(char(cp));
        else if (cp < 0x800) out += {char(0xC0 | cp >> 6), char(0x80 | (cp & 0x3F))};
        else if (cp < 0x10000)
            out += {char(0xE0 | cp >> 12), char(0x80 | (cp >> 6 & 0x3F)), char(0x80 | (cp & 0x3F))};
        else
            out += {char(0xF0 | cp >> 18), char(0x80 | (cp >> 12 & 0x3F)), char(0x80 | (cp >> 6 & 0x3F)),
                    char(0x80 | (cp & 0x3F))};
    }
    return out;
}

inline uint32_t unit_of(const Cell& c) { return memory::buffer(series_node(c))->unit(); }

// Declared ahead because show_each and show call each other to render nested blocks.
std::string show(const Cell& c);

// Renders from the series head and ignores the cell's index, unlike text_of. The separator goes
// before every item but the first, so an empty block is "[]" and a path of a and b is "a/b".
inline std::string show_each(const Cell& c, const char* open, const char* close, const char* sep) {
    memory::Series* s = memory::buffer(series_node(c));
    std::string out = open;
    Cell* cells = s->cells();
    uint32_t n = s->length();
    for (uint32_t i = 0; i < n; i++) {
        if (i) out += sep;
        out += show(cells[i]);
    }
    return out + close;
}

inline std::string show_double(double d) {
    char buf[64];
    // Fifteen significant digits hide binary rounding noise: 0.1 prints as "0.1".
    std::snprintf(buf, sizeof buf, "%.15g", d);
    std::string s = buf;
    // A whole number such as 3 prints without a point and would read as an integer, so ".0" is
    // added. A point, an exponent, "inf" and "nan" each contain one of the searched letters and
    // stay as they are.
    if (s.find_first_of(".eni") == std::string::npos) s += ".0";
    return s;
}

inline std::string show(const Cell& c) {
    auto sp = [](uint32_t id) { return std::string(symbol::name(id)); };
    switch (type_of(c)) {
        case Type::block: return show_each(c, "[", "]", " ");
        case Type::paren: return show_each(c, "(", ")", " ");
        case Type::path: return show_each(c, "", "", "/");
        case Type::set_path: return show_each(c, "", ":", "/");
        case Type::lit_path: return show_each(c, "'", "", "/");
        case Type::get_path: return show_each(c, ":", "", "/");
        case Type::word: return sp(word_symbol(c));
        case Type::set_word: return sp(word_symbol(c)) + ":";
        case Type::get_word: return ":" + sp(word_symbol(c));
        case Type::lit_word: return "'" + sp(word_symbol(c));
        case Type::refinement: return "/" + sp(word_symbol(c));
        case Type::issue: return "#" + sp(word_symbol(c));
        case Type::integer: return std::to_string(int_of(c));
        case Type::float_: return show_double(float_of(c));
        // The cell holds a fraction, so 0.5 is shown as "50.0%".
        case Type::percent: return show_double(float_of(c) * 100) + "%";
        case Type::time: return "time:" + show_double(float_of(c));
        // The cell words are unsigned; the casts bring back negative coordinates, as in "-1x2".
        case Type::pair: return std::to_string(int32_t(c.w2)) + "x" + std::to_string(int32_t(c.w3));
        case Type::string: return "\"" + text_of(c) + "\"";
        case Type::file: return "%" + text_of(c);
        case Type::url: return "url:" + text_of(c);
        case Type::email: return "email:" + text_of(c);
        case Type::tag: return "<" + text_of(c) + ">";
        case Type::ref: return "@" + text_of(c);
        // Shown as the code point's number, so the character a is "char:97" and control characters
        // stay readable.
        case Type::char_: return "char:" + std::to_string(int_of(c));
        case Type::logic: return logic_of(c) ? "true" : "false";
        case Type::none: return "none";
        case Type::unset: return "unset";
        case Type::datatype: return "datatype:" + std::to_string(c.w1);
        case Type::tuple: {
            uint8_t b[12];
            // The components lie one per byte across the three payload words. Copying the words
            // keeps their order in memory, and the count comes from the four header bits starting
            // at bit 19.
            std::memcpy(b, &c.w1, 4), std::memcpy(b + 4, &c.w2, 4), std::memcpy(b + 8, &c.w3, 4);
            std::string s;
            for (uint32_t i = 0; i < (c.header >> 19 & 0xF); i++) s += (i ? "." : "") + std::to_string(b[i]);
            return s;
        }
        case Type::binary: {
            // Takes every byte from the head, whatever the cell's index, as two upper-case hex
            // digits.
            memory::Series* s = memory::buffer(series_node(c));
            std::string out = "#{";
            char h[3];
            for (uint32_t i = 0; i < s->length(); i++) {
                std::snprintf(h, sizeof h, "%02X", unsigned(uint8_t(s->at_head()[i])));
                out += h;
            }
            return out + "}";
        }
        default: return "type:" + std::to_string(type_id(c));
    }
}

// Loads text; answers the rendered block, or "error <category>.<index> <first argument>".
inline std::string load(const std::string& text) {
    testing_contexts::start_runtime();
    try {
        Cell b = lexer::load_utf8(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
        return show(b);
    } catch (const unwind::Thrown& t) {
        // Only errors become text. Any other thrown code goes on to the caller, so a test does not
        // mistake it for a load error.
        if (t.code != unwind::error) throw;
        errors::Id id = errors::pending_id();
        std::string s = "error " + std::to_string(int(id.category)) + "." + std::to_string(id.index);
        const Cell& a = errors::pending_arg(1);
        // Text is added bare, without the quotes show() would give it. An argument that is neither
        // a string nor a datatype is left out of the answer.
        if (is(a, Type::string)) s += " " + text_of(a);
        else if (is(a, Type::datatype)) s += " datatype:" + std::to_string(a.w1);
        return s;
    }
}

// Loads text that must fail; answers "<category>.<index>" and the error's
// three arguments, each shown as show() does, separated by "|".
inline std::string load_error(const std::string& text) {
    testing_contexts::start_runtime();
    try {
        lexer::load_utf8(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
        // Text that loads after all gives this fixed answer, which cannot match an expected
        // "<category>.<index>".
        return "no error";
    } catch (const unwind::Thrown& t) {
        if (t.code != unwind::error) throw;
        errors::Id id = errors::pending_id();
        std::string s = std::to_string(int(id.category)) + "." + std::to_string(id.index);
        for (int i = 1; i <= 3; i++) {
            const Cell& a = errors::pending_arg(i);
            // Unset arguments are skipped without a placeholder, so if only the first and third
            // are set they appear side by side, as in "1.2|a|b".
            if (!is(a, Type::unset)) s += "|" + show(a);
        }
        return s;
    }
}

// Runs the scanner with no destination cell and hands back its return value unchanged. Prescan
// switches loading off, wrapping is off in either case, and nothing is caught here, so a raised
// error reaches the test.
inline int32_t scan_type(const std::string& text, bool prescan = false, bool one = false) {
    testing_contexts::start_runtime();
    lexer::ScanRequest r;
    r.load = !prescan;
    r.wrap = false;
    r.one = one;
    return lexer::scan(nullptr, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), r, nullptr);
}

}  // namespace zan::lexer_test
