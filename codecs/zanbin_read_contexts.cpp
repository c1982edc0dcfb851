// The Zanbin reader's words, contexts, objects, functions, errors, natives and
// operators (see zanbin_reader.h).
#include "codecs/zanbin_reader.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/native.h"
#include "datatypes/object.h"
#include "evaluator/routines.h"

namespace zan::zanbin::detail {

// --- words -------------------------------------------------------------------------------------

// A word whose place is not the one written, or not written: looked up.
void Reader::bind_word_by_name(const Sink* word, Node ctx, uint32_t symbol, int32_t index, const uint8_t* at) {
    // `self` in an object's functions stands for the object without a slot.
    static const uint32_t self_symbol = symbol::resolve(symbol::make("self"));
    if (index == -1 && context::has_self(ctx) && symbol::resolve(symbol) == self_symbol) {
        slot(*word).w1 = ctx;
        slot(*word).w3 = uint32_t(-1);
        return;
    }
    if (index < 0 && !codec_) index = context::find_word(ctx, symbol, true);
    if (index < 0 || uint32_t(index) >= context::length(ctx)) bad(at);
    if (symbol::resolve(word_symbol(context::word_at(ctx, index))) != symbol::resolve(symbol)) bad(at);
    Cell& w = slot(*word);
    w.w1 = ctx;
    w.w3 = uint32_t(index);
}

void Reader::word(const Head& h, Sink& s) {
    Type t = h.type;
    bool global = compact_ ? !h.variant : (h.bits & fixed::global);
    if (h.enclosing) {
        enclosed_word(h, s);
        return;
    }
    if (!global && !codec_ && !h.reference && !h.boot_word) {
        rooted_word(h, s);
        return;
    }
    uint32_t sym = symbol_at();
    Cell w = make_cell(t, 0, sym, uint32_t(-1));
    if (global) {
        if (h.boot_word) {  // unbound
            if (!compact_) bad(h.at);
            put(s, w);
            return;
        }
        if (!codec_ || t != Type::refinement) {
            Cell g = global_word(sym);
            w.w1 = g.w1;
            w.w3 = g.w3;
        }
        if (!compact_) u32();  // the index, looked up by name instead
        put(s, w);
        return;
    }
    const uint8_t* at = p_;
    int32_t index = sint();
    if (h.reference) {
        put_bound(s, w, owner_context(h), index, at);
        return;
    }
    put(s, w);
    // The owner follows inline; it is kept only through the word.
    Head oh;
    uint32_t mark = length_of(series_node(scratch_));
    Sink os = scratch_sink();
    if (!read_head(oh, os)) bad(oh.at);
    if ((oh.type != Type::object && oh.type != Type::function && oh.type != Type::error) ||
        oh.reference)
        bad(oh.at);
    owner(oh, os, &s, sym, index);
    drop_scratch(mark);
}

// --- contexts, objects, functions, errors -------------------------------------------------------------

// A context record's head and words: a new context holding them. want_kind
// 0xFF takes any kind (boot roots).
Node Reader::context_header(uint8_t want_kind, bool& values, bool root) {
    const uint8_t* at = p_;
    uint32_t kind;
    bool stack, self;
    if (compact_) {
        if (!root) {
            uint8_t hb = u8();
            if ((hb & 0x3F) != uint8_t(Type::context)) bad(at);
        }
        const uint8_t* f_at = p_;
        uint8_t f = u8();
        kind = f & ctx_flag::kind_mask;
        stack = f & ctx_flag::stack;
        self = f & ctx_flag::self;
        values = (f & ctx_flag::values) && !stack;
        if (kind == 3) bad(f_at);
    } else {
        uint32_t w = root ? 0 : u32();
        if (root) {
            w = uint32_t(Type::context);  // the fixed flavour has no bare contexts
            bad(at);
        }
        if ((w & 0xFF) != uint32_t(Type::context)) bad(at);
        kind = (w >> fixed::ctx_kind_shift) & 3;
        stack = w & fixed::ctx_stack;
        self = w & fixed::ctx_self;
        values = (w & fixed::ctx_values) && !stack;
        if (kind == 3) bad(at);
    }
    if (want_kind != 0xFF && kind != want_kind) bad(at);
    if (want_kind == uint8_t(context::Kind::object) && stack) bad(at);
    if (want_kind == uint8_t(context::Kind::locals) && !stack) bad(at);
    uint32_t n = bounded(1);
    if (trusted_) {
        // The generator refused a word twice: the words go in at once.
        words_.resize(n);
        for (uint32_t i = 0; i < n; ++i) words_[i] = symbol_at();
        return context::create_with_words(words_.data(), n, stack, self, context::Kind(kind));
    }
    Node ctx = context::create(n, stack, self, 0, context::Kind(kind));
    collector::NodeRoot keep(ctx, collector::NodeRoot::As::context);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* s_at = p_;
        uint32_t sym = symbol_at();
        int32_t index;
        if (context::add_word(ctx, sym, false, index) >= 0) bad(s_at);  // a word twice
    }
    // One value slot per word: made unset for the whole capacity by create.
    if (!stack) {
        memory::Series* vb = memory::buffer(context::values(ctx));
        vb->tail = vb->head + n * uint32_t(sizeof(Cell));
    }
    return ctx;
}

// The values of a context whose words are in: one record per slot.
void Reader::values_into(Node ctx) {
    uint32_t n = context::length(ctx);
    for (uint32_t i = 0; i < n; ++i) {
        Sink v{context::values(ctx), int32_t(i)};
        record(v);
    }
}

Node Reader::owner(const Head& h, Sink& s, const Sink* word, uint32_t symbol, int32_t index) {
    switch (h.type) {
        case Type::object: return object(h, s, word, symbol, index);
        case Type::function: return function(h, s, word, symbol, index);
        default: return error(h, s, word, symbol, index);
    }
}

Node Reader::object(const Head& h, Sink& s, const Sink* word, uint32_t symbol, int32_t index) {
    int32_t class_id = sint();
    bool hooks = compact_ ? h.variant : (h.bits & fixed::hooks);
    int32_t change[2] = {-1, -1};
    const uint8_t* hooks_at = p_;
    if (hooks) {
        change[0] = sint();
        change[1] = sint();
    }
    bool values;
    Node ctx = context_header(uint8_t(context::Kind::object), values, false);
    collector::NodeRoot keep(ctx, collector::NodeRoot::As::context);
    uint32_t id = codec_ ? object::new_class_id() : uint32_t(class_id);
    if (!codec_) object::note_class_id(id);
    Cell o = object::push(ctx, 0, id);
    put(s, o);
    bind_word(word, ctx, symbol, index, h.at);
    Enclosing within(owners_, ctx);
    if (values) values_into(ctx);
    if (!hooks) return ctx;
    // The handlers are found again by their fields; the numbers written must
    // name fields that hold them.
    Cell obj = slot(s);
    collector::Root keep_obj(obj);
    checked(hooks_at, [&] { object::finish_hooks(obj); });
    Node hn = object::hooks_node(obj);
    for (int i = 0; i < 2; ++i) {
        uint32_t want = uint32_t(change[i]) >> 16;
        uint32_t got = hn ? memory::buffer(hn)->cells()[i].w2 >> 16 : 0xFFFF;
        if ((change[i] < 0 ? 0xFFFFu : want) != got) {
            slot(s) = none_cell();
            bad(hooks_at);
        }
    }
    slot(s) = obj;
    context::owner(ctx) = obj;
    return ctx;
}

Node Reader::function(const Head& h, Sink& s, const Sink* word, uint32_t symbol, int32_t index) {
    uint32_t spec_size = bounded(1);
    uint32_t body_size = bounded(1);
    bool values;
    const uint8_t* ctx_at = p_;
    Node ctx = context_header(uint8_t(context::Kind::locals), values, false);
    collector::NodeRoot keep(ctx, collector::NodeRoot::As::context);
    Node spec = memory::alloc_cells(spec_size ? spec_size : 1);
    collector::NodeRoot keep_spec(spec);
    Node body = memory::alloc_cells(body_size ? body_size : 1);
    collector::NodeRoot keep_body(body);
    Node more = memory::alloc_cells_unset(function::more::size);
    memory::Series* mb = memory::buffer(more);
    mb->tail = mb->head + function::more::size * sizeof(Cell);
    mb->cells()[function::more::body] = series_cell(Type::block, body);
    Cell f = make_cell(Type::function, ctx, spec, more);
    context::owner(ctx) = f;
    put(s, f);
    bind_word(word, ctx, symbol, index, h.at);
    Enclosing within(owners_, ctx);
    // Spec, then body: plain blocks, or references to blocks.
    for (int part = 0; part < 2; ++part) {
        need(1);
        const uint8_t* at = p_;
        Head bh{p_, Type::any, false, false, false, 0};
        if (compact_) {
            for (;;) {
                uint8_t b = u8();
                if (b == head::newline) bh.newline = true;
                else if (b == head::reference) bh.reference = true;
                else {
                    if (b >= 0x80 || (b & 0x3F) != uint8_t(Type::block)) bad(at);
                    bh.variant = b & head::variant;
                    break;
                }
            }
        } else {
            uint32_t w = u32();
            if ((w & 0xFF) != uint32_t(Type::block)) bad(at);
            bh.reference = w & fixed::reference;
            bh.bits = w;
        }
        bh.type = Type::block;
        Node holder = part == 0 ? spec : body;
        uint32_t head_at = head_index(bh);
        Node got = holder;
        if (bh.reference) {
            Cell c = reach(bh);
            got = series_node(c);
        } else {
            uint32_t n = bounded(1);
            if (head_at > n) bad(at);
            records_into(holder, n);
        }
        if (got != holder) {
            Cell& fc = slot(s);
            if (part == 0) fc.w2 = got;
            else memory::buffer(fc.w3)->cells()[function::more::body] = series_cell(Type::block, got);
            context::owner(ctx) = fc;
            if (part == 0) spec = got;
        }
    }
    // The spec must be sound. One changed since its function was made need
    // not name the locals any longer: the signature, read at the first
    // call, refuses a frame short of them.
    if (trusted_) return ctx;
    Cell spec_cell = series_cell(Type::block, spec);
    collector::Root keep_cell(spec_cell);
    try {
        checked(ctx_at, [&] { function::validate_spec(spec_cell); });
    } catch (...) {
        slot(s) = none_cell();
        throw;
    }
    return ctx;
}

Node Reader::error(const Head& h, Sink& s, const Sink* word, uint32_t symbol, int32_t index) {
    const uint8_t* at = p_;
    uint32_t code = count();
    uint32_t category = code / 100, id = code % 100;
    if (category >= uint32_t(error::catalog::category_count) ||
        id >= uint32_t(error::catalog::id_count(int(category))))
        bad(at);
    Cell e = error::make_from_ids(errors::Id{errors::Category(category), uint8_t(id + 2)});
    put(s, e);
    Node ctx = object::context_node(e);
    bind_word(word, ctx, symbol, index, h.at);
    Enclosing within(owners_, ctx);
    for (int f = error::field::arg1; f <= error::field::stack; ++f) {
        Sink v{context::values(ctx), f};
        record(v);
    }
    return ctx;
}

// --- natives, actions, operators ------------------------------------------------------------------------

// The spec (native!, action!) or the underlying value (op!) is read into the
// record's own place first, where the writer counted it, then replaced by the
// value its datatype makes of it.
void Reader::native(const Head& h, Sink& s) {
    const uint8_t* at = p_;
    uint32_t index = count();
    if (index < 1 || index > uint32_t(native::table_size)) bad(at);
    record(s);
    Cell sc = slot(s);
    if (!is(sc, Type::block)) bad(at);
    // make native! [spec index]: the table's checks, the arity among them.
    Cell args[2] = {datatype_cell(h.type), unset_cell()};
    collector::Root k0(args[0]), k1(args[1]);
    block::make_at(args[1], 2);
    clear_flag(sc, header::newline);
    block::rs_append(args[1], sc);
    block::rs_append(args[1], integer_cell(int32_t(index)));
    made(h.type, args, at);
    slot(s) = args[0];
}

// Boot mode: the registry key, the extra cell, the spec. A key the registry
// lacks is refused.
void Reader::routine(const Head& h, Sink& s) {
    if (codec_) {
        Cell dt = datatype_cell(Type::routine);
        errors::fire(no_codec(), &dt);
    }
    if (h.reference) {
        put(s, reach(h));
        return;
    }
    const uint8_t* at = p_;
    uint32_t key = symbol_at();
    int32_t extra = sint();
    uint32_t index = routines::find(symbol::name(key));
    if (!index) bad(at);
    record(s);
    Cell spec = slot(s);
    if (!is(spec, Type::block)) bad(at);
    clear_flag(spec, header::newline);
    collector::Root keep(spec);
    Cell r;
    checked(at, [&] { r = routine::push(spec, none_cell(), int32_t(index), extra, h.variant); });
    slot(s) = r;
}

void Reader::op(const Head& h, Sink& s) {
    const uint8_t* at = p_;
    record(s);
    Cell src = slot(s);
    clear_flag(src, header::newline);
    Type st = type_of(src);
    if (!compact_ && Type((h.bits >> fixed::op_shift) & 0xFF) != st) bad(at);
    if (st != Type::native && st != Type::action && st != Type::function &&
        !(st == Type::routine && !codec_))
        bad(at);
    Cell args[2] = {datatype_cell(Type::op), src};
    collector::Root k0(args[0]), k1(args[1]);
    made(Type::op, args, at);
    slot(s) = args[0];
}

// make type! args[1], through the datatype's own make; a refusal is invalid.
void Reader::made(Type t, Cell* args, const uint8_t* at) {
    checked(at, [&] {
        Cell* a = stack::push(args[0]);
        stack::push(args[1]);
        datatype::row(t).make.fn(a, t);
        args[0] = a[0];
        stack::s.top = a;
    });
}

}  // namespace zan::zanbin::detail
