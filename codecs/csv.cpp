// CSV text to values and back: the routines behind load-csv and to-csv.
//
// Reading copies the text's code points once and splits it in one pass:
// fields, then lines, each stored as it completes into a rooted output, so
// nothing points into a buffer while strings are made. Writing gathers the
// characters and makes the string! once at the end.
#include <string>
#include <unordered_set>
#include <vector>

#include "codecs/json_csv.h"
#include "codecs/text_codec_util.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/map.h"
#include "datatypes/mold.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/routines.h"
#include "runtime/collector.h"
#include "runtime/errors.h"

namespace zan::codecs {

namespace {

using text_codec::code_points;
using text_codec::make_string;

const char* const not_aligned = "Data are not aligned";

// An error! value (user message) to answer, not raise.
Cell user_error(const std::string& text) {
    // The message is rooted before error::make runs, since making the error may allocate. args[0]
    // goes in as the datatype and comes back as the finished error! value.
    Cell msg;
    string::load_at(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), msg, 0);
    collector::Root keep(msg);
    Cell args[2] = {datatype_cell(Type::error), msg};
    error::make(args, Type::error);
    return args[0];
}

// A char! carries its code point in w2 and becomes a text of one character; every other value is
// read as a string, so a delimiter may be either.
std::u32string text_of(const Cell& v) {
    if (is(v, Type::char_)) return std::u32string(1, char32_t(v.w2));
    return code_points(v);
}

// The name after another: the last letter steps on, Z wraps to A and carries.
std::u32string next_column_name(std::u32string name) {
    // Walks from the last character to the first and stops at the first one that isn't Z. AZ turns
    // its Z into A and steps the A, giving BA; ZZ turns both into A and, with i at 0, gains
    // another in front, giving AAA.
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] != 'Z') {
            ++name[i];
            return name;
        }
        name[i] = 'A';
        if (i == 0) name.insert(name.begin(), U'A');
    }
    // An empty name can come from an empty header field; A is then the next name.
    if (name.empty()) name = U"A";
    return name;
}

// Holds at least one name, even for n of 0. For n of 28 the names run A to Z, then AA and AB.
std::vector<std::u32string> default_header(size_t n) {
    std::vector<std::u32string> h{U"A"};
    while (h.size() < n) h.push_back(next_column_name(h.back()));
    return h;
}

// The order is that of the table in decode, which picks a shape by the number the caller passes.
enum class Shape { rows, flat, records, columns };

// A cursor over code points, so positions count characters and not bytes. pos never passes the end
// of s: delim_here relies on that, as compare throws for a start beyond the end. The caller steps
// over delimiters and line ends; field stops in front of them.
struct Reader {
    std::u32string s;
    std::u32string delim;
    char32_t quote = '"';
    bool trim = false;
    size_t pos = 0;
    size_t line = 1, line_start = 0;

    bool at_end() const { return pos >= s.size(); }
    // Matches any single character of the delimiter, where delim_here wants all of it in order.
    // With the delimiter :: the text a:b ends its plain field at the first colon, and field then
    // answers false because the whole delimiter isn't there.
    bool is_delim_char(char32_t c) const { return delim.find(c) != std::u32string::npos; }
    bool delim_here() const { return !delim.empty() && s.compare(pos, delim.size(), delim) == 0; }
    bool line_end_here() const { return !at_end() && (s[pos] == '\n' || s[pos] == '\r'); }
    // Call only at a line end, as s[pos] is read unchecked. CR LF is stepped over as one ending,
    // so it counts as one line.
    void skip_line_end() {
        if (s[pos] == '\r' && pos + 1 < s.size() && s[pos + 1] == '\n') ++pos;
        ++pos;
        ++line;
        line_start = pos;
    }
    // Empty lines hold no record (a quoted empty field is a value); files
    // often end with one.
    void skip_blank_lines() {
        while (line_end_here()) skip_line_end();
    }
    // A blank that belongs to the delimiter is left alone; otherwise trimming tab-separated text
    // would swallow the tabs that mark empty fields.
    void skip_blanks() {
        while (!at_end() && (s[pos] == ' ' || s[pos] == '\t') && !is_delim_char(s[pos])) ++pos;
    }

    // A quoted field from the opening quote; false (position unchanged) when
    // it never closes.
    bool quoted(std::u32string& out) {
        // The scan moves copies of the position and line counters. If the quote never closes, the
        // members still point at the opening quote, and that is the place where() reports.
        size_t p = pos + 1, l = line, ls = line_start;
        std::u32string v;
        while (p < s.size()) {
            char32_t c = s[p];
            if (c == quote) {
                // Two quotes in a row stand for one in the value: the text "a""b" reads as a"b. A
                // quote followed by anything else, or by the end, closes the field.
                if (p + 1 < s.size() && s[p + 1] == quote) {
                    v.push_back(quote);
                    p += 2;
                    continue;
                }
                out = std::move(v);
                pos = p + 1;
                line = l;
                line_start = ls;
                return true;
            }
            // Line ends inside quotes belong to the value but still count for error positions. The
            // CR of a CR LF pair is passed over here and its LF does the counting, so the pair
            // adds one line.
            if (c == '\n' || (c == '\r' && !(p + 1 < s.size() && s[p + 1] == '\n'))) {
                ++l;
                ls = p + 1;
            }
            v.push_back(c);
            ++p;
        }
        return false;
    }

    // Reads up to a line end, the end of the text or any delimiter character. A quote met on the
    // way is ordinary text. Trimming shortens only the copy in out; pos stays where the field
    // ended.
    void plain(std::u32string& out) {
        size_t start = pos;
        while (!at_end() && s[pos] != '\n' && s[pos] != '\r' && !is_delim_char(s[pos])) ++pos;
        out = s.substr(start, pos - start);
        if (trim) {
            size_t a = 0, b = out.size();
            while (a < b && (out[a] == ' ' || out[a] == '\t')) ++a;
            while (b > a && (out[b - 1] == ' ' || out[b - 1] == '\t')) --b;
            out = out.substr(a, b - a);
        }
    }

    // One field; false, with the position where the text stops fitting, when
    // a quote never closes or a quoted field is followed by stray text. An
    // unclosed quote is no data: taking the rest of the text as one field
    // would hide the fault and every line after it.
    bool field(std::u32string& out) {
        // Blanks are skipped just to see whether a quote follows them. If none does, the position
        // goes back, so a plain field starts at its true beginning and does its own trimming.
        // Without trim, a blank before a quote makes the field plain, quotes included.
        size_t save = pos;
        if (trim) skip_blanks();
        if (!at_end() && s[pos] == quote) {
            if (!quoted(out)) return false;
            if (trim) skip_blanks();
            // After the closing quote only a delimiter, a line end or the end of the text may
            // follow. For "a"x the answer is false with pos on the x.
            return at_end() || line_end_here() || delim_here();
        }
        pos = save;
        plain(out);
        return at_end() || line_end_here() || delim_here();
    }

    std::string where() const {
        return "Invalid CSV data. Line: " + std::to_string(line) +
               " Column: " + std::to_string(pos - line_start);
    }
};

// Drives the Reader line by line. run collects the fields of a line in row_, store_line files them
// in out_ according to the shape, and columns turns the stored rows into a map at the end.
class Loader {
public:
    Loader(Reader& r, Shape shape, bool header) : r_(r), shape_(shape), header_(header) {}

    // The rows read, or an error! value; a string is a message to raise.
    Cell run() {
        Cell out;
        block::make_at(out, 16);
        collector::Root keep_out(out);
        out_ = &out;
        Cell row;
        block::make_at(row, 8);
        collector::Root keep_row(row);
        row_ = &row;
        r_.skip_blank_lines();
        // Header names are kept as C++ strings, outside the collector's reach, and become string!
        // values only when a map needs them.
        if (header_) {
            std::vector<std::u32string> fields;
            bool complete = false;
            if (!r_.at_end()) {
                while (true) {
                    std::u32string f;
                    if (!r_.field(f)) return user_error(r_.where());
                    fields.push_back(std::move(f));
                    if (r_.delim_here()) {
                        r_.pos += r_.delim.size();
                        continue;
                    }
                    if (r_.line_end_here()) {
                        r_.skip_line_end();
                        complete = true;
                    }
                    break;
                }
            }
            r_.skip_blank_lines();
            // A header needs its own line end and at least one line with data after it. A text of
            // a,b gives this message with or without a final line end.
            if (!complete || r_.at_end()) {
                Cell msg = make_string(U"CSV data are too small to use /HEADER refinement");
                return msg;
            }
            names_ = std::move(fields);
        } else {
            // One starting name, so that names_.back() always exists when store_line extends the
            // list.
            names_ = {U"A"};
        }
        // Each pass starts on a line that isn't empty. A line ending in a delimiter gets one more,
        // empty field: after the comma of "a," the inner loop runs again and reads nothing up to
        // the end.
        while (!r_.at_end()) {
            while (true) {
                std::u32string f;
                if (!r_.field(f)) return user_error(r_.where());
                Cell str = make_string(f);
                collector::Root keep(str);
                block::rs_append(*row_, str);
                if (r_.delim_here()) {
                    r_.pos += r_.delim.size();
                    continue;
                }
                break;
            }
            // Steps over this line's own ending along with any empty lines after it, so the loop
            // test sees either real data or the end.
            r_.skip_blank_lines();
            if (!store_line()) return user_error(not_aligned);
        }
        if (shape_ == Shape::columns) return columns();
        return out;
    }

private:
    Reader& r_;
    Shape shape_;
    bool header_;
    std::vector<std::u32string> names_;
    // Field count of the first data line, which every later line must match; -1 until that line is
    // stored. The header's length isn't compared with it.
    int32_t reference_ = -1;
    // Both point at cells local to run, which keeps them rooted; they are valid only while run is
    // active.
    Cell* out_ = nullptr;
    Cell* row_ = nullptr;

    // False when the line's width differs from the first line's. On success row_ is ready for the
    // next line: empty, or replaced by a new block.
    bool store_line() {
        int32_t n = block::rs_length(*row_);
        if (reference_ < 0) reference_ = n;
        if (n != reference_) return false;
        switch (shape_) {
            case Shape::records: {
                while (int32_t(names_.size()) < reference_) names_.push_back(next_column_name(names_.back()));
                Cell m;
                map::make_at(m, nullptr, uint32_t(n));
                collector::Root keep(m);
                // Names beyond the line's width are left out of the map. When there are too few,
                // the loop above continues from the last one, so a header of A and B gives a third
                // field the name C.
                for (int32_t i = 0; i < n; ++i) {
                    Cell k = make_string(names_[size_t(i)]);
                    collector::Root keep_k(k);
                    Cell v = *block::rs_abs_at(*row_, i);
                    map::put(m, k, v, false);
                }
                block::rs_append(*out_, m);
                block::rs_clear(*row_);
                return true;
            }
            case Shape::flat:
                block::rs_append_block(*out_, *row_);
                block::rs_clear(*row_);
                return true;
            default: {
                // The row block itself goes into the output, so the next line needs a block of its
                // own; clearing this one would empty the stored row. The columns shape also passes
                // through here and is turned round later.
                block::rs_append(*out_, *row_);
                Cell fresh;
                block::make_at(fresh, n > 0 ? n : 1);
                *row_ = fresh;
                return true;
            }
        }
    }

    // Runs after all lines are stored, when out_ holds one block per line. Without any lines, each
    // name gets an empty column.
    Cell columns() {
        // Rows wider than the header drop its names altogether: two names over rows of three
        // fields give A, B and C. The records shape differs, keeping the given names and adding to
        // them.
        if (reference_ > int32_t(names_.size())) names_ = default_header(size_t(reference_));
        Cell m;
        map::make_at(m, nullptr, uint32_t(names_.size()));
        collector::Root keep(m);
        int32_t rows = block::rs_length(*out_);
        for (size_t c = 0; c < names_.size(); ++c) {
            Cell col;
            block::make_at(col, rows > 0 ? rows : 1);
            collector::Root keep_col(col);
            for (int32_t i = 0; i < rows; ++i) {
                Cell row = *block::rs_abs_at(*out_, i);
                // A header wider than the rows yields columns filled with none.
                Cell v = int32_t(c) < block::rs_length(row) ? *block::rs_abs_at(row, int32_t(c)) : none_cell();
                block::rs_append(col, v);
            }
            Cell k = make_string(names_[c]);
            collector::Root keep_k(k);
            map::put(m, k, col, false);
        }
        return m;
    }
};

// csv-decode data delimiter quote shape header? trim?
void decode(Cell* args) {
    Reader r;
    r.s = code_points(args[0]);
    r.delim = text_of(args[1]);
    r.quote = char32_t(args[2].w2);
    static const Shape shapes[] = {Shape::rows, Shape::flat, Shape::records, Shape::columns};
    int32_t shape = int_of(args[3]);
    r.trim = logic_of(args[5]);
    // The mask keeps the index within the four shapes, whatever integer arrives.
    Loader l(r, shapes[shape & 3], logic_of(args[4]));
    args[0] = l.run();
}

// --- writing -----------------------------------------------------------------------

class Writer {
public:
    Writer(std::u32string delim, char32_t quote) : delim_(std::move(delim)), quote_(quote) {}

    // Characters, not UTF-8: the text becomes a string! as it stands, so a
    // U+FEFF that begins it stays (decoding bytes would take it for a BOM).
    std::u32string out;

    // Quotes the text when it holds a space, a line end, the quote or any delimiter character.
    // Quotes within are doubled: a"b is written as "a""b". Since a quote in the text itself forces
    // quoting, doubling never happens in an unquoted field.
    void field(const std::u32string& text) {
        bool quote = false;
        for (char32_t c : text)
            if (c == ' ' || c == '\n' || c == '\r' || c == quote_ || delim_.find(c) != std::u32string::npos)
                quote = true;
        if (quote) append(quote_);
        for (char32_t c : text) {
            if (c == quote_) append(quote_);
            append(c);
        }
        if (quote) append(quote_);
    }

    void value(const Cell& v) {
        if (is(v, Type::string)) {
            field(code_points(v));
            return;
        }
        Cell s = mold::form_string(v);
        collector::Root keep(s);
        field(code_points(s));
    }

    void separator() {
        for (char32_t c : delim_) append(c);
    }
    // A line of one empty field is written quoted: an empty line holds no
    // record when read.
    void end_line() {
        // Equal sizes mean nothing was written since the last line end. Two empty fields don't get
        // here with a delimiter in use, because the separator between them has already added to
        // the text.
        if (out.size() == line_start_) {
            append(quote_);
            append(quote_);
        }
        out += U'\n';
        line_start_ = out.size();
    }

    // One line of the values of a block from its position.
    void line(const Cell& record) {
        int32_t n = block::rs_length(record);
        // rs_length counts from the block's position but rs_abs_at counts from its head, hence the
        // base added to each index.
        int32_t base = int32_t(series_index(record));
        for (int32_t i = 0; i < n; ++i) {
            if (i) separator();
            Cell v = *block::rs_abs_at(record, base + i);
            value(v);
        }
        end_line();
    }

private:
    std::u32string delim_;
    char32_t quote_;
    size_t line_start_ = 0;
    void append(char32_t c) { out += c; }
};

// Decides what counts as a row or a column when writing; any other value is a single field.
bool any_block_type(const Cell& v) {
    switch (type_of(v)) {
        case Type::block: case Type::paren: case Type::path: case Type::lit_path:
        case Type::set_path: case Type::get_path: case Type::hash:
            return true;
        default:
            return false;
    }
}

bool is_record(const Cell& v) { return is(v, Type::map) || is(v, Type::object); }

// Keys and values of a map or object, live pairs only, as one block.
Cell pairs_of(const Cell& v) {
    Cell pairs;
    if (is(v, Type::map)) {
        // The pairs lie in a block of alternating keys and values whose node is in w2; this cell
        // gives the block functions a view of it.
        Cell storage = series_cell(Type::block, v.w2);
        collector::Root keep(storage);
        block::make_at(pairs, int32_t(map::count(v) * 2 + 1));
        collector::Root keep_pairs(pairs);
        int32_t n = block::rs_length(storage);
        for (int32_t i = 0; i + 1 < n; i += 2) {
            Cell val = *block::rs_abs_at(storage, i + 1);
            // A zero header marks a pair that is no longer live.
            if (val.header == 0) continue;
            Cell k = *block::rs_abs_at(storage, i);
            // Keys of any word type become plain words, as the words of an object do below, so
            // both sources give the same kind of column name.
            if (word::is_word_family(type_of(k))) set_type(k, Type::word);
            block::rs_append(pairs, k);
            block::rs_append(pairs, val);
        }
        return pairs;
    }
    Node ctx = object::context_node(v);
    uint32_t n = context::length(ctx);
    block::make_at(pairs, int32_t(n * 2 + 1));
    collector::Root keep(pairs);
    for (uint32_t i = 0; i < n; ++i) {
        Cell w = context::word_at(ctx, int32_t(i));
        set_type(w, Type::word);
        block::rs_append(pairs, w);
        Cell val = *context::value_at(ctx, int32_t(i));
        block::rs_append(pairs, val);
    }
    return pairs;
}

// What makes two column names the same: words by their spelling in any
// letter case, other keys by their molded text.
std::string key_identity(const Cell& k) {
    // The prefix keeps the two kinds of key apart. The words Name and name both give wname; only A
    // to Z are folded, other letters must match exactly.
    if (word::is_word_family(type_of(k))) {
        std::string name(symbol::name(word_symbol(k)));
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return "w" + name;
    }
    return "v" + mold::mold_text(k);
}

// Treats each value as a column, with its key as the heading: a holding [1 2] and b holding [3 4]
// give the lines a,b then 1,3 then 2,4. Returns none on success, with the text left in the writer.
Cell encode_map(Writer& w, const Cell& data) {
    Cell pairs = pairs_of(data);
    collector::Root keep(pairs);
    int32_t n = block::rs_length(pairs) / 2;
    int32_t rows = -1;
    // All columns are checked before anything is written. One that isn't a block raises an error
    // at once, while unequal lengths answer an error! value.
    for (int32_t i = 0; i < n; ++i) {
        Cell col = *block::rs_abs_at(pairs, 2 * i + 1);
        if (!any_block_type(col)) errors::fire(errors::id::invalid_arg, &col);
        int32_t len = block::rs_length(col);
        if (rows < 0) rows = len;
        if (len != rows) return user_error(not_aligned);
    }
    for (int32_t i = 0; i < n; ++i) {
        if (i) w.separator();
        Cell k = *block::rs_abs_at(pairs, 2 * i);
        w.value(k);
    }
    w.end_line();
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t i = 0; i < n; ++i) {
            if (i) w.separator();
            Cell col = *block::rs_abs_at(pairs, 2 * i + 1);
            // Columns are read from their own positions, matching the lengths measured above.
            Cell v = *block::rs_abs_at(col, int32_t(series_index(col)) + r);
            w.value(v);
        }
        w.end_line();
    }
    return none_cell();
}

Cell encode_maps(Writer& w, const Cell& data) {
    int32_t n = block::rs_length(data);
    int32_t base = int32_t(series_index(data));
    Cell columns;
    block::make_at(columns, 8);
    collector::Root keep(columns);
    std::unordered_set<std::string> seen;
    for (int32_t i = 0; i < n; ++i) {
        Cell rec = *block::rs_abs_at(data, base + i);
        Cell pairs = pairs_of(rec);
        collector::Root keep_pairs(pairs);
        for (int32_t k = 0; k + 1 < block::rs_length(pairs); k += 2) {
            Cell key = *block::rs_abs_at(pairs, k);
            // The first spelling met becomes the heading; later ones with the same identity are
            // dropped.
            if (seen.insert(key_identity(key)).second) block::rs_append(columns, key);
        }
    }
    int32_t nc = block::rs_length(columns);
    for (int32_t c = 0; c < nc; ++c) {
        if (c) w.separator();
        Cell k = *block::rs_abs_at(columns, c);
        w.value(k);
    }
    w.end_line();
    for (int32_t i = 0; i < n; ++i) {
        Cell rec = *block::rs_abs_at(data, base + i);
        collector::Root keep_rec(rec);
        for (int32_t c = 0; c < nc; ++c) {
            // Written before the lookup, so a value skipped below still leaves its empty field and
            // the later ones stay in their columns.
            if (c) w.separator();
            Cell k = *block::rs_abs_at(columns, c);
            Cell v = none_cell();
            if (is(rec, Type::map)) {
                v = map::get(rec, k, false);
            } else {
                Node ctx = object::context_node(rec);
                int32_t at = word::is_word_family(type_of(k))
                                 ? context::find_word(ctx, word_symbol(k), true)
                                 : -1;
                if (at >= 0) v = *context::value_at(ctx, at);
            }
            // A missing key, none and false all come out as an empty field.
            if (is(v, Type::none) || (is(v, Type::logic) && !logic_of(v))) continue;
            w.value(v);
        }
        w.end_line();
    }
    return none_cell();
}

Cell encode_flat(Writer& w, const Cell& data, int32_t size) {
    int32_t n = block::rs_length(data);
    // The test for a size of zero or less must come first, as it guards the division. Seven values
    // at size 3 leave one over and are refused.
    if (size <= 0 || n % size) return user_error(not_aligned);
    int32_t base = int32_t(series_index(data));
    for (int32_t i = 0; i < n; ++i) {
        // A remainder of 0 starts a record and needs no separator; size - 1 ends it. With size 2,
        // lines end after the values at 1 and 3.
        if (i % size) w.separator();
        Cell v = *block::rs_abs_at(data, base + i);
        w.value(v);
        if (i % size == size - 1) w.end_line();
    }
    return none_cell();
}

Cell encode_blocks(Writer& w, const Cell& data) {
    int32_t n = block::rs_length(data);
    int32_t base = int32_t(series_index(data));
    int32_t width = -1;
    for (int32_t i = 0; i < n; ++i) {
        Cell rec = *block::rs_abs_at(data, base + i);
        // A value that isn't a block counts as a record of one field, so it can stand beside
        // blocks of length 1 but not longer ones.
        int32_t len = any_block_type(rec) ? block::rs_length(rec) : 1;
        if (width < 0) width = len;
        if (len != width) return user_error(not_aligned);
    }
    for (int32_t i = 0; i < n; ++i) {
        Cell rec = *block::rs_abs_at(data, base + i);
        collector::Root keep(rec);
        if (any_block_type(rec)) {
            w.line(rec);
        } else {
            w.value(rec);
            w.end_line();
        }
    }
    return none_cell();
}

// csv-encode data delimiter quote size: the text, or an error! value.
void encode(Cell* args) {
    Writer w(text_of(args[1]), char32_t(args[2].w2));
    Cell data = args[0];
    collector::Root keep(data);
    Cell result = none_cell();
    collector::Root keep_result(result);
    // The order of these tests matters: a map or object is written by columns even when a size is
    // given, and a size takes the data as flat without a look at its values. An empty block with
    // no size writes nothing.
    if (is_record(data)) {
        result = encode_map(w, data);
    } else if (is(args[3], Type::integer)) {
        result = encode_flat(w, data, int_of(args[3]));
    } else if (block::rs_length(data) > 0) {
        int32_t base = int32_t(series_index(data));
        Cell first = *block::rs_abs_at(data, base);
        // A plain first value makes the whole block one line: [1 2 3] gives 1,2,3.
        if (!any_block_type(first) && !is_record(first)) {
            w.line(data);
        } else {
            // The key lookup is used only if all values share the first one's type; maps mixed
            // with objects go to encode_blocks.
            bool maps = true;
            for (int32_t i = 0; i < block::rs_length(data); ++i)
                if (type_of(*block::rs_abs_at(data, base + i)) != type_of(first)) maps = false;
            result = maps && is_record(first) ? encode_maps(w, data) : encode_blocks(w, data);
        }
    }
    // The error! replaces the data as the answer, and whatever the writer holds is dropped.
    if (is(result, Type::error)) {
        args[0] = result;
        return;
    }
    args[0] = make_string(w.out);
}

}  // namespace

void register_csv_routines() {
    routines::add("csv-decode", decode);
    routines::add("csv-encode", encode);
}

}  // namespace zan::codecs
