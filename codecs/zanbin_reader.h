// The Zanbin reader's parts: where a decoded cell goes, a record's head, and
// the Reader, whose records the zanbin_read*.cpp files read by concern.
//
// Every value is stored where it belongs (the target, a series under
// construction, a context's value slot) as soon as its cell is known and
// before its contents are read, so the collector reaches it and a reference
// path from inside its own contents (a cycle) finds it. The input is read from
// a copy on the C heap or from static data, never from a movable buffer.
//
// Every check that fails raises zb-invalid-record with the 1-based position of
// the byte being read. Values are made by their datatypes' constructors where
// those check something (natives, op!, error codes, function specs); a refusal
// is turned into zb-invalid-record too.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/zanbin.h"
#include "codecs/zanbin_internal.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/symbol.h"
#include "evaluator/stack.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/unwind.h"

namespace zan::zanbin::detail {

// Where a decoded cell goes: appended to a block, or into a slot of a series.
struct Sink {
    Node node;
    int32_t index;  // -1: append; the slot once stored
};

// Every record passes here: the buffer look-up is inlined by hand.
[[gnu::always_inline]] inline Cell& slot(const Sink& s) {
    return memory::buffer_inline(s.node)->cells()[s.index];
}

[[gnu::always_inline]] inline Cell& put(Sink& s, const Cell& c) {
    if (s.index < 0) {
        // Blocks are made with room for all their records: no growth, no copy.
        memory::Series* b = memory::buffer_inline(s.node);
        if (b->tail + sizeof(Cell) <= b->capacity) {
            Cell* at = reinterpret_cast<Cell*>(b->at_tail());
            *at = c;
            b->tail += sizeof(Cell);
            s.index = int32_t(at - b->cells());
            return *at;
        }
        Cell blk = series_cell(Type::block, s.node);
        Cell* at = block::rs_append(blk, c);
        s.index = int32_t(at - memory::buffer(s.node)->cells());
        return *at;
    }
    return slot(s) = c;
}

// Every series the reader measures holds cells: a shift, not a division by the unit.
inline uint32_t length_of(Node n) {
    memory::Series* b = memory::buffer_inline(n);
    return (b->tail - b->head) / uint32_t(sizeof(Cell));
}

// Record header, both flavours.
struct Head {
    const uint8_t* at;  // first byte of the record
    Type type;
    bool variant;
    bool reference;
    bool newline;
    uint32_t bits;  // fixed flavour: the header word
    bool boot_word = false;  // boot mode: unbound, or its owner inline
    bool enclosing = false;  // boot mode: bound to an owner being read
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size, const Cell& target, bool codec)
        : start_(data), p_(data), end_(data + size), codec_(codec), target_(target) {
        block::make_at(scratch_, 8);
    }

    uint32_t run(const Cell& payload);
    uint32_t base() const { return base_; }
    void trust() { trusted_ = true; }

private:
    [[noreturn]] void bad(const uint8_t* at) {
        Cell pos = integer_cell(int32_t(at - start_ + 1));
        errors::fire(zb_invalid_record(), &pos);
    }
    [[noreturn]] void bad() { bad(p_); }
    size_t left() const { return size_t(end_ - p_); }
    void need(size_t n) {
        if (n > left()) bad();
    }
    uint8_t u8() {
        need(1);
        return *p_++;
    }
    uint32_t u32() {
        need(4);
        uint32_t v = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 |
                     uint32_t(p_[3]) << 24;
        p_ += 4;
        return v;
    }
    [[gnu::always_inline]] uint32_t leb() {
        // Most numbers of a buffer fit in one byte.
        if (p_ < end_ && *p_ < 0x80) return *p_++;
        // Symbol numbers and sizes mostly take two.
        if (end_ - p_ >= 2 && p_[1] < 0x80) {
            uint32_t v = uint32_t(p_[0] & 0x7F) | uint32_t(p_[1]) << 7;
            p_ += 2;
            return v;
        }
        return leb_long();
    }
    uint32_t leb_long() {
        uint32_t v = 0;
        for (int i = 0; i < 5; ++i) {
            const uint8_t* at = p_;
            uint8_t b = u8();
            if (i == 4 && (b & 0xF0)) bad(at);
            v |= uint32_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) return v;
        }
        return v;  // not reached
    }
    [[gnu::always_inline]] uint32_t count() { return compact_ ? leb() : u32(); }
    [[gnu::always_inline]] int32_t sint() { return compact_ ? unzigzag(leb()) : int32_t(u32()); }
    // A count that must fit in what is left of the buffer, `size` bytes each.
    [[gnu::always_inline]] uint32_t bounded(uint64_t size) {
        const uint8_t* at = p_;
        uint32_t n = count();
        if (int32_t(n) < 0 || uint64_t(n) * size > left()) bad(at);
        return n;
    }
    uint32_t head_index(const Head& h) {
        if (compact_ && !h.variant) return 0;
        const uint8_t* at = p_;
        uint32_t i = count();
        if (int32_t(i) < 0) bad(at);
        return i;
    }

    void header();
    // What each type byte meets before its body is read, settled once per
    // buffer: types never written are no-codec, bytes outside the type range
    // or without a record of their own are refused.
    void settle_types() {
        for (int i = 0; i < 256; ++i) {
            Type t = Type(i);
            uint8_t v = readable;
            if (unserialisable(t) && !(t == Type::routine && !codec_)) v = no_codec_type;
            else if (t > Type::event || t == Type::symbol || t == Type::series ||
                     (t == Type::logic && compact_))
                v = refused;
            else if (!datatype::registered(t)) v = no_codec_type;
            verdict_[i] = v;
        }
        // Head bytes quick_head takes: a readable type in one byte, plain or
        // variant (prefixes and heads above the type range go the long way).
        for (int b = 0; b < 256; ++b) {
            uint8_t t = b & 0x3F;
            quick_[b] = b < 0x80 && t != 0 && t != head::long_type && verdict_[t] == readable;
        }
    }
    uint32_t symbol_id(uint32_t number, const uint8_t* at);
    [[gnu::always_inline]] uint32_t symbol_at() {
        const uint8_t* at = p_;
        last_number_ = count();
        // Most words name a symbol met before.
        if (last_number_ < symbol_count_ && symbols_[last_number_]) return symbols_[last_number_];
        return symbol_id(last_number_, at);
    }
    // The global word of the symbol last read: looked up (or added) once per
    // symbol of the buffer, since a library holds many words of few names.
    Cell global_word(uint32_t sym) {
        if (last_number_ < global_slots_.size() && global_slots_[last_number_])
            return make_cell(Type::word, global_, sym, global_slots_[last_number_] - 1);
        Cell g = context::add_global(sym, true, false);
        // A case twin's word is another symbol's: looked up again each time.
        if (last_number_ < symbol_count_ && word_symbol(g) == sym && g.w1 == global_) {
            if (global_slots_.size() < symbol_count_) global_slots_.resize(symbol_count_, 0);
            global_slots_[last_number_] = g.w3 + 1;
        }
        return g;
    }
    bool read_head(Head& h, Sink& s);
    // Compact records: most are a type byte and a body, after at most a
    // new-line and a reference prefix. Answers where the body starts, or null
    // for the rest, which read_head reads.
    [[gnu::always_inline]] const uint8_t* quick_head(Head& h) {
        const uint8_t* q = p_;
        uint8_t b = *q;
        bool newline = false, reference = false, enclosing = false;
        if (b >= 0x80) {
            for (; q + 1 < end_; b = *++q) {
                if (b == head::newline) newline = true;
                else if (b == head::reference) reference = true;
                else if (b == head::enclosing && !codec_) enclosing = true;
                else break;
            }
        }
        if (!quick_[b]) return nullptr;
        // Field by field, bits and boot_word left as the caller made them (0,
        // false): a record read here has neither, and the whole head written
        // anew cost a dozen instructions a record.
        h.at = p_;
        h.type = Type(b & 0x3F);
        h.variant = b & head::variant;
        h.reference = reference;
        h.newline = newline;
        h.enclosing = false;
        if (enclosing) {
            // The word the prefix promises, else read_head refuses it.
            if (reference || !(b & head::variant) || !word_family(h.type)) return nullptr;
            h.enclosing = true;
        }
        return q + 1;
    }
    void record(Sink& s);
    void headed(const Head& h, Sink& s);
    // n records appended to a block.
    void records_into(Node block, uint32_t n) {
        if (trusted_) {
            image_records_into(block, n);
            return;
        }
        Sink inner{block, -1};
        Head h{};
        for (uint32_t i = 0; i < n; ++i) {
            inner.index = -1;
            const uint8_t* body_at;
            if (compact_ && p_ < end_ && (body_at = quick_head(h))) {
                p_ = body_at;
                headed(h, inner);
                continue;
            }
            record(inner);
        }
    }
    // What the built-in image's loop reads itself: words and blocks, most of
    // a library's records, and the records whole in their head byte (unset,
    // none, small integers, logic values); the rest is record()'s.
    enum class ImageKind : uint8_t { other, global_word, bound_word, block, whole };
    void settle_image_kinds() {
        for (int b = 0; b < 0x80; ++b) {
            Type t = Type(b & 0x3F);
            bool variant = b & head::variant;
            ImageKind k = ImageKind::other;
            if (word_family(t)) k = variant ? ImageKind::bound_word : ImageKind::global_word;
            else if (block_family(t) && !variant) k = ImageKind::block;
            else if ((t == Type::unset || t == Type::none) && !variant) k = ImageKind::whole;
            image_kind_[b] = k;
        }
        for (int b = head::small_int; b < head::newline; ++b) image_kind_[b] = ImageKind::whole;
        image_kind_[head::true_] = image_kind_[head::false_] = ImageKind::whole;
    }
    static Cell whole_cell(uint8_t b) {
        if (b < head::small_int) return make_cell(Type(b));
        if (b < head::newline) return integer_cell(b & 0x3F);
        return logic_cell(b == head::true_);
    }
    // Every read of image_records_into's own records stays this far from the
    // end; nearer, record() reads with its checks.
    static constexpr ptrdiff_t image_margin = 32;
    static uint32_t image_leb(const uint8_t*& q) {
        uint32_t v = 0;
        for (int shift = 0;; shift += 7) {
            uint8_t b = *q++;
            v |= uint32_t(b & 0x7F) << shift;
            if (!(b & 0x80) || shift == 28) return v;
        }
    }
    uint32_t image_symbol(const uint8_t*& q) {
        const uint8_t* at = q;
        last_number_ = image_leb(q);
        if (last_number_ < symbol_count_ && symbols_[last_number_]) return symbols_[last_number_];
        return symbol_id(last_number_, at);
    }
    void image_records_into(Node block, uint32_t n);
    // Stores a cell, with the flags given, at the tail of a block made with
    // room for it.
    [[gnu::always_inline]] static void append(Node block, Cell c, uint32_t flags) {
        c.header |= flags;
        memory::Series* b = memory::buffer_inline(block);
        if (b->tail + sizeof(Cell) > b->capacity) [[unlikely]] {
            Sink s{block, -1};
            put(s, c);
            return;
        }
        *reinterpret_cast<Cell*>(b->at_tail()) = c;
        b->tail += sizeof(Cell);
    }
    // Refuses a type read by read_head that no record may have (quick_head
    // takes only readable ones).
    void check_type(const Head& h) {
        if (uint8_t v = verdict_[uint8_t(h.type)]) {
            if (v == refused) bad(h.at);
            Cell dt = datatype_cell(h.type);
            errors::fire(no_codec(), &dt);
        }
    }
    void body(const Head& h, Sink& s);
    void scalar(const Head& h, Sink& s);
    void hash_block(const Head& h, Sink& s);
    void root_context(const Head& h, Sink& s);
    Cell walk();
    Cell reach(const Head& h);
    void series(const Head& h, Sink& s);
    void bytes(const Head& h, Sink& s, uint32_t index);
    void series_reference(const Head& h, Sink& s, uint32_t index);
    void word(const Head& h, Sink& s);
    // Bound words, a large share of a library's records, are read inside
    // records_into's loop, without a call's saving and restoring each.
    [[gnu::always_inline]] inline void enclosed_word(const Head& h, Sink& s);
    [[gnu::always_inline]] inline void rooted_word(const Head& h, Sink& s);
    Node owner(const Head& h, Sink& s, const Sink* word, uint32_t symbol, int32_t index);
    Node object(const Head& h, Sink& s, const Sink* word, uint32_t symbol, int32_t index);
    Node function(const Head& h, Sink& s, const Sink* word, uint32_t symbol, int32_t index);
    Node error(const Head& h, Sink& s, const Sink* word, uint32_t symbol, int32_t index);
    Node context_header(uint8_t want_kind, bool& values, bool root);
    void values_into(Node ctx);
    // Nearly every word names its own spelling at its index: one look at the
    // words block settles it without folding case. The built-in image's
    // positions were checked when it was made.
    [[gnu::always_inline]] void bind_word(const Sink* word, Node ctx, uint32_t symbol, int32_t index,
                                          const uint8_t* at) {
        if (!word) return;
        if (index >= 0 && (trusted_ || spelled_at(ctx, symbol, index))) {
            Cell& w = slot(*word);
            w.w1 = ctx;
            w.w3 = uint32_t(index);
            return;
        }
        bind_word_by_name(word, ctx, symbol, index, at);
    }
    // A word whose context is known before its cell is stored: made whole
    // and stored once when its index holds its spelling.
    [[gnu::always_inline]] void put_bound(Sink& s, Cell w, Node ctx, int32_t index, const uint8_t* at) {
        if (index >= 0 && (trusted_ || spelled_at(ctx, word_symbol(w), index))) {
            w.w1 = ctx;
            w.w3 = uint32_t(index);
            put(s, w);
            return;
        }
        put(s, w);
        bind_word_by_name(&s, ctx, word_symbol(w), index, at);
    }
    bool spelled_at(Node ctx, uint32_t symbol, int32_t index) {
        memory::Series* wb = memory::buffer_inline(context::words(ctx));
        return uint32_t(index) < wb->length() && word_symbol(wb->cells()[index]) == symbol;
    }
    void bind_word_by_name(const Sink* word, Node ctx, uint32_t symbol, int32_t index, const uint8_t* at);
    void native(const Head& h, Sink& s);
    void routine(const Head& h, Sink& s);
    void op(const Head& h, Sink& s);
    void made(Type t, Cell* args, const uint8_t* at);
    void tuple(const Head& h, Sink& s);
    void date(const Head& h, Sink& s);
    void money(const Head& h, Sink& s);
    void map(const Head& h, Sink& s);
    void image(const Head& h, Sink& s);
    void definition(Sink& s);
    Sink scratch_sink() { return Sink{series_node(scratch_), -1}; }
    void drop_scratch(uint32_t to) { block::rs_truncate(scratch_, int32_t(to)); }
    // Runs a constructor; a refusal becomes zb-invalid-record at `at`.
    template <typename Fn>
    void checked(const uint8_t* at, Fn&& fn);

    static constexpr uint8_t readable = 0, refused = 1, no_codec_type = 2;
    uint8_t verdict_[256];
    ImageKind image_kind_[256] = {};
    bool quick_[256];
    const uint8_t* start_;
    const uint8_t* p_;
    const uint8_t* end_;
    bool codec_;
    bool compact_ = true;
    // The image built into zan: the image generator decoded these very bytes
    // with every check before writing them, so start-up skips the checks of
    // meaning (names' UTF-8, function specs, a bound word's place in its
    // context) and reads its words and blocks in line; no read passes the end
    // of the buffer.
    bool trusted_ = false;
    Cell target_;
    collector::Root keep_target_{target_};
    Cell scratch_ = unset_cell();
    collector::Root keep_scratch_{scratch_};
    uint32_t base_ = 0;
    std::vector<uint8_t> inflated_;
    const uint8_t* offsets_ = nullptr;
    const uint8_t* strings_ = nullptr;
    uint32_t symbol_count_ = 0;
    uint32_t strings_size_ = 0;
    std::vector<uint32_t> symbols_;  // symbol ids by number, 0 until first use
    // The symbols interned before the decode began: a boot image numbers
    // them by their ids, and a name found at its id needs no hashing.
    uint32_t runtime_symbols_ = symbol::count();
    uint32_t last_number_ = 0;
    // Value slots of global words by symbol number, plus one (0 until first
    // use): four bytes a symbol, fewer fresh pages than whole word cells.
    std::vector<uint32_t> global_slots_;
    Node global_ = context::global();
    std::vector<uint32_t> path_;
    std::vector<uint32_t> words_;  // a context's symbols, read before it is made
    // The contexts of the owners whose records are being read, innermost
    // last: words of an enclosing owner name theirs by depth.
    std::vector<Node> owners_;
    struct Enclosing {
        std::vector<Node>& owners;
        Enclosing(std::vector<Node>& o, Node ctx) : owners(o) { owners.push_back(ctx); }
        ~Enclosing() { owners.pop_back(); }
    };
    // The words of one function body name their function, or the object
    // around it, by the same few reference paths, over and over: the last
    // such paths' bytes and the contexts they reached. A definition's slot in
    // the target is reused by the next definition, so ending one forgets them.
    struct OwnerPath {
        uint64_t key = 0;  // the path's bytes, zero above them; 0: none
        Node ctx = 0;
    };
    static constexpr uint32_t owner_paths = 4;
    OwnerPath owner_paths_[owner_paths];
    uint32_t owner_next_ = 0;
    void forget_owner_paths() {
        for (OwnerPath& o : owner_paths_) o = OwnerPath{};
        last_root_ = uint32_t(-1);
    }
    Node owner_context(const Head& h);
    // Words bound by root index name the same root (the library's context)
    // over and over: the last one met and its context.
    uint32_t last_root_ = uint32_t(-1);
    Node last_root_ctx_ = 0;
    Node context_of_root(uint32_t root, const uint8_t* at) {
        if (root == last_root_) return last_root_ctx_;
        Node tn = series_node(target_);
        uint64_t r = uint64_t(base_) + root;
        if (r >= length_of(tn)) bad(at);
        Cell holder = memory::buffer_inline(tn)->cells()[r];
        Type ht = type_of(holder);
        if (ht != Type::object && ht != Type::function && ht != Type::error) bad(at);
        last_root_ = root;
        last_root_ctx_ = holder.w1;
        return holder.w1;
    }
};

template <typename Fn>
void Reader::checked(const uint8_t* at, Fn&& fn) {
    Cell* top = stack::s.top;
    Cell* base = stack::s.base;
    stack::Frame* frames = stack::s.frame_top;
    bool refused = false;
    try {
        fn();
    } catch (const unwind::Thrown& t) {
        if (t.code != unwind::error) throw;
        refused = true;
    }
    if (refused) {
        stack::s.top = top;
        stack::s.base = base;
        stack::s.frame_top = frames;
        bad(at);
    }
}

// Boot mode: a word bound to the context of an owner being read.
inline void Reader::enclosed_word(const Head& h, Sink& s) {
    uint32_t sym = symbol_at();
    const uint8_t* at = p_;
    int32_t index = unzigzag(leb());  // compact buffers only
    uint32_t depth = leb();
    if (depth >= owners_.size()) bad(at);
    put_bound(s, make_cell(h.type, 0, sym, uint32_t(-1)), owners_[owners_.size() - 1 - depth], index, at);
}

// Boot mode: a word bound to the context a root holds.
inline void Reader::rooted_word(const Head& h, Sink& s) {
    uint32_t sym = symbol_at();
    const uint8_t* at = p_;
    uint32_t root = count();
    int32_t index = sint();
    put_bound(s, make_cell(h.type, 0, sym, uint32_t(-1)), context_of_root(root, at), index, at);
}

}  // namespace zan::zanbin::detail
