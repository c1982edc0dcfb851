// The Zanbin reader (see zanbin_reader.h): heads and records, scalars, a
// whole buffer and the entry points. Series and references are read in
// zanbin_read_series.cpp, words, contexts and natives in
// zanbin_read_contexts.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codecs/lz.h"
#include "codecs/zanbin_reader.h"
#include "datatypes/char.h"
#include "datatypes/date.h"
#include "datatypes/error.h"
#include "datatypes/hash.h"
#include "datatypes/image_backend.h"
#include "datatypes/map.h"
#include "datatypes/money.h"
#include "datatypes/typeset.h"
#include "runtime/unicode.h"

namespace zan::zanbin {

using namespace detail;

namespace {

// State of the last boot decode, for root_cell and root_node.
Node boot_target = 0;
// Length of the target before the boot decode adds anything. root_cell adds it to its index: with
// 12 cells already there, root 3 is cell 15.
uint32_t boot_base = 0;
uint32_t boot_roots = 0;
bool reading = false;

}  // namespace

namespace detail {

// Turns a symbol number of the buffer into a runtime symbol id, on first use. symbols_ keeps the
// answers, with 0 meaning not looked up yet, so a name is checked and interned once however many
// words use it.
uint32_t Reader::symbol_id(uint32_t number, const uint8_t* at) {
    if (number >= symbol_count_) bad(at);
    if (symbols_[number]) return symbols_[number];
    // The offset table has four little-endian bytes a symbol, counted from the start of the names:
    // 2C 01 00 00 is offset 300.
    const uint8_t* o = offsets_ + size_t(number) * 4;
    uint32_t off = uint32_t(o[0]) | uint32_t(o[1]) << 8 | uint32_t(o[2]) << 16 | uint32_t(o[3]) << 24;
    if (off >= strings_size_) bad(at);
    const uint8_t* name = strings_ + off;
    // The search stops at the end of the name area, so a name must have its closing zero inside
    // it. An empty name is refused as well.
    const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(name, 0, strings_size_ - off));
    if (!stop || stop == name) bad(at);
    for (const uint8_t* q = name; q < stop && !trusted_;) {
        int32_t cp;
        const uint8_t* next = unicode::fast_decode_utf8_char(q, cp);
        if (cp < 0 || next > stop) bad(at);
        q = next;
    }
    std::string_view spelled(reinterpret_cast<const char*>(name), size_t(stop - name));
    // When the runtime symbol at the same place has the same spelling, its id is taken without
    // interning: buffer number 4 is compared with runtime id 5, as ids start at 1 and buffer
    // numbers at 0.
    if (number < runtime_symbols_ && symbol::name(number + 1) == spelled) return symbols_[number] = number + 1;
    // The input is a copy on the C heap or static data.
    uint32_t id = symbol::make_bytes_outside(spelled.data(), spelled.size());
    symbols_[number] = id;
    return id;
}

// The header after the flags byte: counts, sizes and the symbol table. Every
// size is checked against what the buffer holds.
void Reader::header() {
    uint8_t fl = start_[7];
    compact_ = fl & flags::compact;
    bool syms = fl & flags::symbols;
    uint32_t records;
    if (compact_) {
        leb();  // root count: the records are read to their end instead
        const uint8_t* at = p_;
        records = leb();
        if (syms) {
            const uint8_t* c_at = p_;
            symbol_count_ = leb();
            // Each symbol needs a four-byte offset, so a count above a quarter of what is left
            // cannot fit. The signed test refuses counts of 2^31 and more.
            if (int32_t(symbol_count_) < 0 || symbol_count_ > left() / 4) bad(c_at);
            const uint8_t* s_at = p_;
            strings_size_ = leb();
            // Reading the size moved p_ on, so the offset table is measured against left() again.
            // That test must come before the subtraction, which would otherwise wrap round to a
            // huge number.
            if (int32_t(strings_size_) < 0 || size_t(symbol_count_) * 4 > left() ||
                strings_size_ > left() - size_t(symbol_count_) * 4)
                bad(s_at);
        }
        (void)at;
    } else {
        if (left() < 8) {
            Cell v = integer_cell(int32_t(end_ - start_));
            errors::fire(errors::id::invalid_data, &v);
        }
        u32();
        records = u32();
        if (syms) {
            const uint8_t* c_at = p_;
            symbol_count_ = u32();
            if (int32_t(symbol_count_) < 0 || symbol_count_ > left() / 4) bad(c_at);
            const uint8_t* s_at = p_;
            strings_size_ = u32();
            if (int32_t(strings_size_) < 0 || size_t(symbol_count_) * 4 > left() ||
                strings_size_ > left() - size_t(symbol_count_) * 4)
                bad(s_at);
        }
    }
    if (syms) {
        offsets_ = p_;
        p_ += size_t(symbol_count_) * 4;
        strings_ = p_;
        p_ += strings_size_;
        if (strings_size_ && strings_[strings_size_ - 1] != 0) bad(p_ - 1);
        symbols_.assign(symbol_count_, 0);
    }
    if (int32_t(records) < 0 || records > left()) bad();
    // The end is drawn in to the declared size of the records, which was just found to fit. Bytes
    // after them are not read, and left() counts from here on only what belongs to records.
    end_ = p_ + records;
}

// Reads the prefixes and the head of one record. Answers false when the record
// was whole in its head (a small integer, a logic value, a copy) and is stored.
bool Reader::read_head(Head& h, Sink& s) {
    h = Head{p_, Type::any, false, false, false, 0};
    if (!compact_) {
        uint32_t w;
        do {
            h.at = p_;
            w = u32();
        } while ((w & 0xFF) == 0);  // filler words
        h.bits = w;
        h.type = Type(w & 0xFF);
        if ((w & 0xFF) == fixed::reference_type) bad(h.at);
        h.newline = w & fixed::newline;
        // The reference flag is bit 19, which for op! lies inside bits 16 to 23, where the head
        // keeps the type the operator runs. Testing it there would take part of a type number for
        // a flag.
        h.reference = h.type != Type::op && (w & fixed::reference);
        h.variant = true;
        return true;
    }
    need(1);
    // Prefixes may come in any order until a byte that is none of them. Each step asks for one
    // more byte, so the read of *p_ at the top of the loop stays inside the buffer. A definition
    // is refused here because record() takes it before calling.
    for (;;) {
        uint8_t b = *p_;
        if (b == head::newline) h.newline = true;
        else if (b == head::reference) h.reference = true;
        else if (b == head::boot_word && !codec_) h.boot_word = true;
        else if (b == head::enclosing && !codec_) h.enclosing = true;
        else if (b == head::definition) bad();
        else break;
        ++p_;
        need(1);
    }
    // Both word prefixes need a one-byte word head after them and cannot go with a reference. The
    // enclosing prefix also needs the variant bit and excludes the other one.
    if ((h.boot_word || h.enclosing) && (h.reference || *p_ >= 0x80 || !word_family(Type(*p_ & 0x3F))))
        bad();
    if (h.enclosing && (h.boot_word || !(*p_ & head::variant))) bad();
    const uint8_t* at = p_;
    uint8_t b = u8();
    // Below 0x80 the byte holds the variant bit and six bits of type: 0x45 is type 5 with the
    // variant set. The value 63 in those bits means that the type number follows, so 0x7F is a
    // variant head with a long type.
    if (b < 0x80) {
        h.variant = b & head::variant;
        uint32_t t = b & 0x3F;
        if (t == head::long_type) t = leb();
        if (t == 0 || t > 255) bad(at);
        h.type = Type(t);
        return true;
    }
    if (h.reference) bad(at);
    Cell c;
    if (b < head::newline) c = integer_cell(b & 0x3F);
    else if (b == head::true_) c = logic_cell(true);
    else if (b == head::false_) c = logic_cell(false);
    else if (b == head::copy) c = walk();
    else bad(at);
    // A cell got from walk() can bring the newline flag of the place it was copied from. The flag
    // belongs to this place, so it is cleared too, not only set.
    if (h.newline) set_flag(c, header::newline);
    else clear_flag(c, header::newline);
    put(s, c);
    return false;
}

// Reads one record into s. quick_head is tried first; when it gives no body position, the record
// is a boot definition or goes through read_head and check_type. A record that read_head stored
// whole ends there and never reaches headed.
void Reader::record(Sink& s) {
    Head h{};
    const uint8_t* body_at = nullptr;
    if (compact_) {
        need(1);
        body_at = quick_head(h);
        if (!body_at && *p_ == head::definition && !codec_) {
            definition(s);
            return;
        }
    }
    if (body_at) {
        p_ = body_at;
    } else {
        if (!read_head(h, s)) return;
        check_type(h);
    }
    headed(h, s);
}

// The built-in image, read with the collector off: the generator decoded
// these bytes with every check, and nothing moves the block being filled. A
// word's context is that of a root, or of an owner being read when an
// enclosing prefix comes first.
void Reader::image_records_into(Node block, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        // Read through a local cursor, left in p_ for whatever reads on.
        const uint8_t* q = p_;
        // The prefixes and the head are read below through q without a need() call. Within
        // image_margin bytes of the end the record therefore goes through record(), which asks for
        // its bytes first.
        if (end_ - q < image_margin) {
            Sink s{block, -1};
            record(s);
            continue;
        }
        uint32_t line = 0;
        if (*q == head::newline) {
            line = header::newline;
            ++q;
        }
        bool enclosing = *q == head::enclosing;
        q += enclosing;
        uint8_t b = *q++;
        ImageKind kind = image_kind_[b];
        if (enclosing && kind != ImageKind::bound_word) kind = ImageKind::other;
        Type t = Type(b & 0x3F);
        switch (kind) {
            case ImageKind::global_word: {
                uint32_t sym = image_symbol(q);
                p_ = q;
                // A known slot is kept as its index plus one, so that 0 can mean unknown: a stored
                // 8 binds the word at index 7. Without one, global_word supplies the binding.
                if (last_number_ < global_slots_.size() && global_slots_[last_number_]) {
                    append(block, make_cell(t, global_, sym, global_slots_[last_number_] - 1), line);
                    continue;
                }
                Cell g = global_word(sym);
                append(block, make_cell(t, g.w1, sym, g.w3), line);
                continue;
            }
            case ImageKind::bound_word: {
                const uint8_t* at = q;
                uint32_t sym = image_symbol(q);
                Node ctx;
                int32_t index;
                if (enclosing) {
                    // The two forms store their numbers in opposite order: index then depth here,
                    // root then index below. Depth 0 is the innermost owner: with three owners
                    // open, depth 0 takes owners_[2], depth 2 takes owners_[0] and depth 3 is
                    // refused.
                    index = unzigzag(image_leb(q));
                    uint32_t depth = image_leb(q);
                    if (depth >= owners_.size()) bad(at);
                    ctx = owners_[owners_.size() - 1 - depth];
                } else {
                    uint32_t root = image_leb(q);
                    index = unzigzag(image_leb(q));
                    ctx = context_of_root(root, at);
                }
                p_ = q;
                if (index >= 0) {
                    append(block, make_cell(t, ctx, sym, uint32_t(index)), line);
                    continue;
                }
                // A negative index has to be found by name. The word goes into its slot unbound
                // first, because bind_word_by_name writes the context and index through the sink;
                // it leaves the newline flag alone.
                Sink s{block, -1};
                put(s, make_cell(t, 0, sym, uint32_t(-1)));
                set_flag(slot(s), line);
                bind_word_by_name(&s, ctx, sym, index, at);
                continue;
            }
            case ImageKind::block: {
                uint32_t count = image_leb(q);
                // A record takes at least one byte, so a count above the bytes left is refused
                // before any cells are allocated for it.
                if (count > size_t(end_ - q)) bad(p_);
                p_ = q;
                Node node = memory::alloc_cells(count ? count : 1);
                append(block, series_cell(t, node), line);
                image_records_into(node, count);
                continue;
            }
            case ImageKind::whole:
                p_ = q;
                append(block, whole_cell(b), line);
                continue;
            case ImageKind::other:
                break;
        }
        // p_ has not moved in this case, since only the other cases store q in it. record()
        // therefore starts again at the first prefix and sees the newline and enclosing bytes
        // itself.
        Sink s{block, -1};
        record(s);
    }
}

// A record whose head is read: its body, under the depth guard.
void Reader::headed(const Head& h, Sink& s) {
    Depth depth;
    if (word_family(h.type)) word(h, s);
    else if (block_family(h.type)) series(h, s);  // most nesting records: past body's switch
    else body(h, s);
    // The flag is set last because a body may put a new cell over its slot, as hash_block and
    // native do, and a flag set earlier would go with the old cell.
    if (h.newline) set_flag(slot(s), header::newline);
}

// Boot mode: name: value. The value is stored in the target while it is read
// (paths inside it count from there) and taken out again.
void Reader::definition(Sink& s) {
    ++p_;
    need(1);
    Head h;
    Sink w = scratch_sink();
    uint32_t mark = length_of(series_node(scratch_));
    // A false answer means the record was a whole value, such as a small integer, and so not a
    // word that can be set.
    if (!read_head(h, w)) bad(h.at);
    check_type(h);
    if (h.type == Type::issue) {
        body(h, s);
        return;
    }
    if (!word_family(h.type) || h.reference) bad(h.at);
    body(h, w);
    Node t = series_node(target_);
    // The length before the value marks where to cut the target back. The value is copied out and
    // rooted before the cut, because afterwards the target no longer holds it. The word is
    // likewise copied before its scratch cell is dropped.
    uint32_t before = length_of(t);
    Sink v{t, -1};
    record(v);
    Cell value = slot(v);
    Cell word = slot(w);
    collector::Root keep(value);
    block::rs_truncate(series_cell(Type::block, t), int32_t(before));
    forget_owner_paths();
    drop_scratch(mark);
    context::set_in(word, value, word_context(word), false);
}

// The records that hold other records are read here; the rest by scalar(),
// whose locals so stay out of the frame that every level of nesting repeats.
void Reader::body(const Head& h, Sink& s) {
    Type t = h.type;
    switch (t) {
        case Type::block: case Type::paren: case Type::path: case Type::lit_path:
        case Type::set_path: case Type::get_path: case Type::string: case Type::file:
        case Type::url: case Type::tag: case Type::email: case Type::ref: case Type::binary:
        case Type::bitset: case Type::vector:
            series(h, s);
            return;
        case Type::word: case Type::set_word: case Type::lit_word: case Type::get_word:
        case Type::refinement:
            word(h, s);
            return;
        case Type::native: case Type::action:
            native(h, s);
            return;
        case Type::op:
            op(h, s);
            return;
        case Type::object: case Type::function: case Type::error:
            if (h.reference) {
                put(s, reach(h));
                return;
            }
            // No word is waiting to be bound to this owner, so none is passed. word() passes its
            // own sink when the owner follows a word inline.
            owner(h, s, nullptr, 0, 0);
            return;
        case Type::routine:
            routine(h, s);
            return;
        case Type::map:
            map(h, s);
            return;
        case Type::hash:
            hash_block(h, s);
            return;
        case Type::context:
            root_context(h, s);
            return;
        default:
            scalar(h, s);
    }
}

void Reader::scalar(const Head& h, Sink& s) {
    Type t = h.type;
    switch (t) {
        case Type::datatype: {
            const uint8_t* at = p_;
            uint32_t id = count();
            if (id < 1 || id > uint32_t(Type::event)) bad(at);
            put(s, datatype_cell(Type(id)));
            return;
        }
        case Type::unset: case Type::none:
            put(s, make_cell(t));
            return;
        case Type::logic: {
            const uint8_t* at = p_;
            uint32_t v = u32();
            if (v > 1) bad(at);
            put(s, logic_cell(v == 1));
            return;
        }
        case Type::char_: {
            const uint8_t* at = p_;
            uint32_t cp = count();
            if (!character::is_char(cp)) bad(at);
            put(s, char_cell(cp));
            return;
        }
        case Type::integer:
            put(s, integer_cell(sint()));
            return;
        case Type::float_: case Type::time: case Type::percent: {
            double d;
            if (compact_ && h.variant) {
                // A variant head stores the number as a zigzag integer, and a percent in
                // hundredths: the written 100 unpacks to 50, which is 50.0 as a float and 0.5 as a
                // percent.
                int32_t i = unzigzag(leb());
                d = t == Type::percent ? i / 100.0 : double(i);
            } else if (compact_) {
                // The declarators are evaluated from left to right, so their order is the order in
                // the buffer: low half first here, high half first in the fixed flavour. Swapping
                // them would exchange the halves.
                uint32_t lo = u32(), hi = u32();
                d = float_of(make_cell(t, 0, lo, hi));
            } else {
                uint32_t hi = u32(), lo = u32();
                d = float_of(make_cell(t, 0, lo, hi));
            }
            put(s, float_cell(d, t));
            return;
        }
        case Type::typeset: {
            // The zero fill stands for the bytes a compact record leaves out: with a length of 3,
            // bytes 3 to 11 stay zero, so w2 and w3 end up zero.
            uint8_t bytes[12] = {};
            if (compact_) {
                const uint8_t* at = p_;
                uint8_t n = u8();
                if (n > 12) bad(at);
                need(n);
                std::memcpy(bytes, p_, n);
                p_ += n;
            } else {
                need(12);
                std::memcpy(bytes, p_, 12);
                p_ += 12;
            }
            Cell c = typeset::make();
            std::memcpy(&c.w1, bytes, 4);
            std::memcpy(&c.w2, bytes + 4, 4);
            std::memcpy(&c.w3, bytes + 8, 4);
            put(s, c);
            return;
        }
        case Type::issue: {
            uint32_t sym = symbol_at();
            put(s, make_cell(Type::issue, context::global(), sym, uint32_t(-1)));
            return;
        }
        case Type::pair: {
            // Two statements keep x before y. As arguments of one call the two reads could happen
            // in either order.
            int32_t x = sint();
            int32_t y = sint();
            put(s, make_cell(Type::pair, 0, uint32_t(x), uint32_t(y)));
            return;
        }
        case Type::point2d: case Type::point3d: {
            uint32_t x = u32(), y = u32(), z = t == Type::point3d ? u32() : 0;
            put(s, make_cell(t, x, y, z));
            return;
        }
        case Type::tuple:
            tuple(h, s);
            return;
        case Type::date:
            date(h, s);
            return;
        case Type::money:
            money(h, s);
            return;
        case Type::image:
            image(h, s);
            return;
        default:
            // Datatypes without a record yet (vector!, map!, image! and the
            // like once registered) cannot be read.
            Cell dt = datatype_cell(t);
            errors::fire(no_codec(), &dt);
    }
}

// hash!: its block, then the index made over it.
void Reader::hash_block(const Head& h, Sink& s) {
    if (h.reference) {
        series(h, s);
        return;
    }
    // The body is read as a plain block, so the head is copied with its type changed. Indexing
    // waits until all the elements are in, and as it works on a copy of the cell, the result is
    // written back to the slot.
    Head bh = h;
    bh.type = Type::block;
    series(bh, s);
    Cell c = slot(s);
    collector::Root keep(c);
    hash::index_in_place(c);
    slot(s) = c;
}

// A bare context stands only at the top of a boot image.
void Reader::root_context(const Head& h, Sink& s) {
    if (codec_ || s.node != series_node(target_) || h.reference) bad(h.at);
    bool values;
    Node ctx = context_header(0xFF, values, true);
    collector::NodeRoot keep(ctx, collector::NodeRoot::As::context);
    Cell owner_cell = make_cell(Type::object, ctx, uint32_t(-1), 0);
    context::owner(ctx) = owner_cell;
    // The object cell takes its place in the target before the values are read, so this root can
    // already be reached from inside them.
    put(s, owner_cell);
    if (values) values_into(ctx);
}

// --- scalars held whole in their cell ----------------------------------------------------------

void Reader::tuple(const Head& h, Sink& s) {
    // A compact tuple is three bytes unless the variant bit puts a length in front. The fixed
    // flavour keeps the length in the head and takes up 12 bytes whatever it is. The zero fill
    // pads short ones: a single byte 7 becomes 7.0.0.
    uint8_t bytes[12] = {};
    int n = 3;
    if (compact_) {
        if (h.variant) {
            const uint8_t* at = p_;
            n = u8();
            if (n < 1 || n > 12) bad(at);
        }
        need(size_t(n));
        std::memcpy(bytes, p_, size_t(n));
        p_ += n;
    } else {
        n = int((h.bits >> fixed::tuple_shift) & 0xF);
        if (n < 1 || n > 12) bad(h.at);
        need(12);
        std::memcpy(bytes, p_, size_t(n));
        p_ += 12;
    }
    put(s, tuple_cell(bytes, n < 3 ? 3 : n));
}

void Reader::date(const Head& h, Sink& s) {
    const uint8_t* at = p_;
    uint32_t w = u32();
    bool timed = w & date_time_flag;
    uint32_t lo = 0, hi = 0;
    if (compact_) {
        // In the compact flavour the time words are there only for a timed date, so the flag in
        // the date word and the variant bit must agree. The fixed flavour stores both words in
        // either case, and they are dropped below when the date has no time.
        if (timed != h.variant) bad(at);
        if (timed) {
            lo = u32();
            hi = u32();
        }
    } else {
        hi = u32();
        lo = u32();
    }
    int32_t year = date::year_of(w), month = date::month_of(w), day = date::day_of(w);
    if (month < 1 || month > 12 || day < 1) bad(at);
    int64_t y;
    int32_t m, d;
    // The day has no upper limit above, as it depends on month and year. Converting to a day count
    // and back settles it: a day past the end of its month does not come back as the same date.
    date::civil_of(date::days_of(year, month, day), y, m, d);
    if (y != year || m != month || d != day) bad(at);
    Cell c = make_cell(Type::date, w, timed ? lo : 0, timed ? hi : 0);
    put(s, c);
}

void Reader::money(const Head& h, Sink& s) {
    const uint8_t* at = p_;
    need(12);
    uint8_t bytes[12];
    std::memcpy(bytes, p_, 12);
    p_ += 12;
    // The first byte is the currency number, and the other 11 hold two decimal digits each, 22 in
    // all. A half byte above 9 is refused, so 0x4A fails on its low half. The sign comes from the
    // head.
    if (bytes[0] > money::builtin_currency_count()) bad(at);
    for (int i = 1; i < 12; ++i)
        if ((bytes[i] >> 4) > 9 || (bytes[i] & 15) > 9) bad(at + i);
    bool negative = compact_ ? h.variant : (h.bits & fixed::negative);
    put(s, money::load(negative, bytes[0], bytes + 1));
}

// map!: made empty, then filled pair by pair through put, which checks keys.
void Reader::map(const Head& h, Sink& s) {
    if (h.reference) {
        put(s, reach(h));
        return;
    }
    const uint8_t* at = p_;
    uint32_t n = bounded(1);
    // The count is of keys and values together, so it must be even: 6 means three pairs.
    if (n % 2) bad(at);
    Cell m;
    collector::Root keep(m);
    map::make_at(m, nullptr, n / 2);
    put(s, m);
    uint32_t mark = length_of(series_node(scratch_));
    for (uint32_t i = 0; i < n; i += 2) {
        const uint8_t* key_at = p_;
        Sink k = scratch_sink();
        record(k);
        Cell key = slot(k);
        collector::Root keep_k(key);
        clear_flag(key, header::newline);
        // The pair goes in first with a stand-in value, so that a reference
        // from inside the value (a cycle) finds the map's slot.
        uint32_t before = length_of(series_node(m));
        checked(key_at, [&] { map::put(m, key, integer_cell(0), true); });
        // A new key adds two cells, the key at before and its value at before + 1. If the map held
        // 4 cells it now holds 6, and the value is read into cell 5. A key already present adds
        // nothing, which shows as an unchanged length.
        if (length_of(series_node(m)) != before + 2) bad(key_at);  // a key twice
        Sink v{series_node(m), int32_t(before + 1)};
        record(v);
        drop_scratch(mark);
    }
}

void Reader::image(const Head& h, Sink& s) {
    uint32_t index = head_index(h);
    if (h.reference) {
        const uint8_t* at = p_;
        Cell c = reach(h);
        if (index > image::pixel_count(c)) bad(at);
        set_series_index(c, index);
        put(s, c);
        return;
    }
    const uint8_t* at = p_;
    uint32_t w, hgt;
    if (compact_) {
        w = leb();
        hgt = leb();
    } else {
        uint32_t size = u32();
        // Width is in the low half and height in the high half: 0x00200040 is 64 wide and 32 high,
        // so 8192 bytes of pixels follow.
        w = size & 0xFFFF;
        hgt = size >> 16;
    }
    if (w > 65535 || hgt > 65535) bad(at);
    // The product is taken in 64 bits, because two sides of up to 65535 at four bytes a pixel can
    // exceed 32. An index equal to the pixel count is accepted and stands at the tail.
    uint64_t bytes = uint64_t(w) * hgt * 4;
    if (bytes > left() || index > uint64_t(w) * hgt) bad(at);
    const uint8_t* pixels = p_;
    p_ += bytes;
    Cell c;
    Node record = 0;
    if (w && hgt) {
        checked(at, [&] { record = image::from_pixels(w, hgt, 0, pixels); });
    }
    image::init_image(c, record, w, hgt);
    set_series_index(c, index);
    put(s, c);
}

// --- a whole buffer -----------------------------------------------------------------------------------

uint32_t Reader::run(const Cell& payload) {
    if (size_t(end_ - start_) < 8 || std::memcmp(start_, magic, 6) != 0) {
        Cell v = payload;
        errors::fire(errors::id::invalid_data, &v);
    }
    if (start_[7] & flags::compressed) {
        // Positions in a compressed buffer count in its decompressed form,
        // the 8 header bytes included.
        std::vector<uint8_t> out;
        if (!lz::decompress(start_ + 8, size_t(end_ - start_ - 8), out)) {
            Cell v = payload;
            errors::fire(errors::id::invalid_data, &v);
        }
        // The 8 header bytes are put back in front of the decompressed data, so the code below
        // starts at the same offset for both kinds of buffer. start_, end_ and later p_ point into
        // inflated_, which must not change during the walk.
        inflated_.assign(start_, start_ + 8);
        inflated_.insert(inflated_.end(), out.begin(), out.end());
        start_ = inflated_.data();
        end_ = start_ + inflated_.size();
    }
    p_ = start_ + 8;
    header();
    settle_types();
    if (trusted_) settle_image_kinds();
    Node t = series_node(target_);
    base_ = length_of(t);
    // Records are read until the bytes run out. The result is the number of cells added, so a
    // definition that sets a word is not counted: its value is taken out again.
    while (p_ < end_) {
        Sink s{t, -1};
        record(s);
    }
    return length_of(t) - base_;
}

}  // namespace detail

// --- entry points --------------------------------------------------------------------------------------

namespace {

// Marks a decode as running for as long as it lives and refuses a second one inside it, which
// would reset the shared depth count. When the refusal throws, the destructor does not run, so the
// outer decode's mark stays.
struct Reading {
    Reading() {
        if (reading) errors::fire(errors::id::not_done);
        reading = true;
        Depth::start();
    }
    ~Reading() { reading = false; }
};

}  // namespace

uint32_t decode(const uint8_t* data, size_t size, const Cell& target) {
    // The reader keeps raw pointers into its input throughout the walk, so it is given a copy of
    // its own. boot_decode reads in place instead, and its caller must keep the bytes unchanged
    // until it returns.
    std::vector<uint8_t> copy(data, data + size);
    Cell t = target;
    collector::Root keep(t);
    Reading on;
    Reader r(copy.data(), copy.size(), t, true);
    Cell payload = none_cell();
    return r.run(payload);
}

Cell decode_value(const uint8_t* data, size_t size, const Cell& payload) {
    Cell p = payload;
    collector::Root keep_p(p);
    if (size <= 10) errors::fire(errors::id::invalid_data, &p);
    std::vector<uint8_t> copy(data, data + size);
    Cell out;
    block::make_at(out, 4);
    collector::Root keep(out);
    {
        Reading on;
        Reader r(copy.data(), copy.size(), out, true);
        r.run(p);
    }
    // A buffer with exactly one root gives that value itself. None or several give the block that
    // holds them.
    if (block::rs_length(out) == 1) return *block::rs_abs_at(out, 0);
    return out;
}

namespace {

uint32_t boot_decode(const uint8_t* data, size_t size, const Cell& target, bool trusted) {
    Cell t = target;
    collector::Root keep(t);
    Reading on;
    Reader r(data, size, t, false);
    if (trusted) r.trust();
    // Target and base are set before the run, so root_cell can find roots already read while it
    // goes on. The count is filled in only at the end: root_count gives 0 during the run and after
    // a failed one.
    boot_target = series_node(t);
    boot_base = length_of(boot_target);
    boot_roots = 0;
    Cell payload = none_cell();
    uint32_t n = r.run(payload);
    boot_roots = n;
    return n;
}

}  // namespace

uint32_t decode_boot(const uint8_t* data, size_t size, const Cell& target) {
    return boot_decode(data, size, target, false);
}

uint32_t load_payload(const uint8_t* data, size_t size) {
    bool was = collector::enabled();
    collector::set_enabled(false);
    uint32_t n = 0;
    // A start-up that cannot decode its own image must not look like success.
    try {
        // Checked here as well as in run, for a message of its own. It also means the handler
        // below can read data[7], since boot_decode is not reached with fewer than 8 bytes.
        if (size < 8 || std::memcmp(data, magic, 6) != 0) {
            std::fputs("Error: Not a Zanbin file!\n", stderr);
            std::exit(1);
        }
        n = boot_decode(data, size, block::root(), true);
    } catch (const unwind::Thrown&) {
        bool lz = (data[7] & flags::compressed) && errors::pending_id() == errors::id::invalid_data;
        std::fputs(lz ? "Error: Zanbin compressed data corrupted!\n" : "Error: the boot image cannot be decoded\n",
                   stderr);
        if (is(errors::pending(), Type::error))
            std::fprintf(stderr, "%s\n", error::form_text(errors::pending()).c_str());
        std::exit(1);
    }
    // Only a successful load gets here, as every failure caught above ends the process. The
    // collector goes back to the state it had before.
    collector::set_enabled(was);
    return n;
}

// The index is not checked and must be below root_count() once the decode is done. The address is
// worked out anew on each call from the target's present buffer.
Cell* root_cell(uint32_t index) { return memory::buffer(boot_target)->cells() + boot_base + index; }
Node root_node(uint32_t index) { return root_cell(index)->w1; }
uint32_t root_count() { return boot_roots; }

}  // namespace zan::zanbin
