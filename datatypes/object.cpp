// object!: making from specs and prototypes, copying, change hooks, field
// access, reflection, comparison and mold.
//
// Objects never share series with their prototypes after `make` (series
// values are copied) but do share everything else. Methods are rebound to
// the copy, so `self` inside them means the new object. An assignment to a
// field of an object with on-change* stores first and then calls the handler
// with the word, the old value and the new one.
#include "datatypes/object.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/mold.h"
#include "datatypes/series.h"
#include "datatypes/symbol.h"
#include "datatypes/native.h"
#include "datatypes/typeset.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/ownership.h"

namespace zan::object {

namespace {

Interpreter interpreter_;
uint32_t class_counter = first_class_id;

uint32_t canonical(const char* name) { return symbol::resolve(symbol::make(name)); }
uint32_t sym(const char* name) { return symbol::make(name); }

// Names looked up on every assignment, make and mold, interned once.
uint32_t on_change_symbol() {
    static const uint32_t s = symbol::make("on-change*");
    return s;
}
uint32_t on_deep_change_symbol() {
    static const uint32_t s = symbol::make("on-deep-change*");
    return s;
}
uint32_t self_symbol() {
    static const uint32_t s = symbol::make("self");
    return s;
}
uint32_t self_canonical() {
    static const uint32_t s = symbol::resolve(self_symbol());
    return s;
}

Cell block_of(Node n) { return series_cell(Type::block, n, 0); }

bool is_object_like(const Cell& v) { return is(v, Type::object) || is(v, Type::error); }
bool is_word_key(Type t) {
    return t == Type::word || t == Type::set_word || t == Type::get_word || t == Type::lit_word;
}
bool is_block_family(Type t) {
    return t == Type::block || t == Type::paren || t == Type::hash || t == Type::path ||
           t == Type::lit_path || t == Type::set_path || t == Type::get_path;
}
bool is_string_family(Type t) {
    return t == Type::string || t == Type::file || t == Type::url || t == Type::tag ||
           t == Type::email || t == Type::ref;
}

uint32_t hook_index(uint32_t w2) { return w2 >> 16; }

Cell word_cell(Type t, Node ctx, uint32_t symbol, int32_t index) {
    return make_cell(t, ctx, symbol, uint32_t(index));
}

// The copy action of a value's type, deep; the value itself when it has none.
Cell copy_value(const Cell& v, const Cell* types) {
    auto fn = datatype::row(type_of(v)).copy.fn;
    if (!fn) return v;
    Cell args[2] = {v, none_cell()};
    collector::Root k0(args[0]), k1(args[1]);
    fn(args, nullptr, true, types);
    return args[0];
}

// The buffers of the context met last (its word records and its values),
// kept while no buffer moves: a method's set-words and a path's fields come
// back to the same object again and again, and reaching the words through
// the context's word table costs three buffer reads.
struct LastContext {
    Node ctx = 0;
    uint32_t epoch = 0;
    memory::Series* words = nullptr;
    memory::Series* values = nullptr;
};
LastContext last_context;

[[gnu::noinline]] void meet_context(Node ctx) {
    Node values = context::values(ctx);
    last_context = LastContext{ctx, memory::moves(), memory::buffer(context::words(ctx)),
                               values ? memory::buffer(values) : nullptr};
}

[[gnu::always_inline]] inline const LastContext& context_of(Node ctx) {
    if (last_context.ctx != ctx || last_context.epoch != memory::moves()) [[unlikely]]
        meet_context(ctx);
    return last_context;
}

// A context's word records and their count, read once: the field paths
// below run on every obj/field.
Cell* word_records(Node ctx, uint32_t& count) {
    memory::Series* s = context_of(ctx).words;
    count = s->length();
    return s->cells();
}

void clear_changed_marks(Node ctx) {
    uint32_t n;
    Cell* words = word_records(ctx, n);
    for (uint32_t i = 0; i < n; ++i) clear_flag(words[i], header::field_assigned);
}

void mark_changed(Node ctx, int32_t index) {
    uint32_t n;
    Cell* words = word_records(ctx, n);
    if (index >= 0 && uint32_t(index) < n) set_flag(words[index], header::field_assigned);
}

// Paths name the same few fields again and again (obj/field, self/x): a small
// cache of two ways a set answers them without the hash table (with one way,
// the fields a loop reads from a few objects of one prototype often shared a
// set and put each other out at every read). An entry is
// trusted only while the context holds that very symbol at that index, and
// only exact finds are kept, so it answers what the table would. While no
// buffer has moved since the entry was made (words are only ever added to a
// context, and a node is reused only after a collection), its addresses of
// the word record and the value slot hold too.
struct FieldEntry {
    Node ctx = 0;
    uint32_t sym = 0;
    int32_t index = -1;
    uint32_t epoch = 0;  // memory::moves() when the addresses were taken
    Cell* word = nullptr;
    Cell* value = nullptr;
    bool self = false;   // the field is self
};
FieldEntry field_cache[128][2];

FieldEntry* field_set(Node ctx, uint32_t sym) { return field_cache[(ctx * 40503u + sym) & 127]; }

// The entry kept for ctx's field sym, or none.
[[gnu::always_inline]] inline FieldEntry* kept_field(Node ctx, uint32_t sym) {
    FieldEntry* set = field_set(ctx, sym);
    if (set[0].ctx == ctx && set[0].sym == sym) return &set[0];
    if (set[1].ctx == ctx && set[1].sym == sym) return &set[1];
    return nullptr;
}

// Keeps e in place of the entry of its field, or else of the set's older one.
void keep_field(const FieldEntry& e) {
    FieldEntry* set = field_set(e.ctx, e.sym);
    if (set[0].ctx != e.ctx || set[0].sym != e.sym) set[1] = set[0];
    set[0] = e;
}

int32_t field_index(Node ctx, const Cell& word) {
    uint32_t n;
    const Cell* words = word_records(ctx, n);
    if (word_context(word) == ctx && word_index(word) >= 0 && uint32_t(word_index(word)) < n)
        return word_index(word);
    uint32_t sym = word_symbol(word);
    auto holds = [&](const FieldEntry* e) { return e && uint32_t(e->index) < n && word_symbol(words[e->index]) == sym; };
    if (const FieldEntry* e = kept_field(ctx, sym); holds(e)) return e->index;
    // Copies of one prototype share its word table, and so where their
    // fields lie: an index kept for the table's context serves them all.
    Node owner = context::table_owner(ctx);
    if (const FieldEntry* e = owner != ctx ? kept_field(owner, sym) : nullptr; holds(e)) return e->index;
    int32_t i = context::find_word(ctx, sym, true);
    words = word_records(ctx, n);  // the find may have made the word table
    if (i >= 0 && uint32_t(i) < n && word_symbol(words[i]) == sym) {
        keep_field(FieldEntry{ctx, sym, i});
        if (owner != ctx && !kept_field(owner, sym)) keep_field(FieldEntry{owner, sym, i});
    }
    return i;
}

// An object's field named by a word: its record and value slot, good until
// anything allocates. False when the context has no such word.
struct Field {
    Cell* word;
    Cell* value;
    bool self;
};

[[gnu::noinline]] bool find_field(Node ctx, const Cell& word, Field& f) {
    int32_t i = field_index(ctx, word);
    if (i < 0) return false;
    const LastContext& c = context_of(ctx);
    if (!c.values || uint32_t(i) >= c.values->length() || uint32_t(i) >= c.words->length()) return false;
    uint32_t sym = word_symbol(word);
    f = Field{c.words->cells() + i, c.values->cells() + i, symbol::resolve(sym) == self_canonical()};
    if (word_symbol(*f.word) == sym)
        keep_field(FieldEntry{ctx, sym, i, memory::moves(), f.word, f.value, f.self});
    return true;
}

[[gnu::always_inline]] inline bool field_of(Node ctx, const Cell& word, Field& f) {
    const FieldEntry* e = kept_field(ctx, word_symbol(word));
    if (e && e->epoch == memory::moves() && e->value) [[likely]] {
        f = Field{e->word, e->value, e->self};
        return true;
    }
    return find_field(ctx, word, f);
}

// The local slot count the hooks keep for a handler (/local and the words
// after it), as saved files carry it; calls lay the frame by the signature.
int32_t locals_of(const Cell& handler) {
    return function::count_locals(function::spec_node(handler), 0, false);
}

}  // namespace

void set_interpreter(const Interpreter& interpreter) { interpreter_ = interpreter; }
const Interpreter& interpreter() { return interpreter_; }

void eval(const Cell& block) {
    if (!interpreter_.eval) errors::fire(errors::id::not_done);
    interpreter_.eval(block);
}

uint32_t new_class_id() { return ++class_counter; }

void note_class_id(uint32_t id) {
    if (id > class_counter && id != uint32_t(-1)) class_counter = id;
}

Cell push(Node ctx, Node hooks, uint32_t class_id) {
    Cell o = make_cell(Type::object, ctx, class_id, hooks);
    context::owner(ctx) = o;
    return o;
}

Cell init_push(Node ctx, uint32_t class_id) {
    Node values = context::values(ctx);
    memory::Series* b = memory::buffer(values);
    uint32_t n = context::length(ctx);
    if (b->length() == 0 && n > 0) {
        if (b->capacity < n * sizeof(Cell)) b = memory::expand_series(values, n * sizeof(Cell));
        for (uint32_t i = 0; i < n; ++i) b->cells()[i] = unset_cell();
        b->tail = b->head + n * uint32_t(sizeof(Cell));
    }
    return push(ctx, 0, class_id);
}

Node attach_hooks(Cell& object, int32_t on_change, int32_t change_count, int32_t on_deep,
                  int32_t deep_count) {
    Node hooks = memory::alloc_cells(2);
    memory::Series* b = memory::buffer(hooks);
    auto entry = [](int32_t index, int32_t count) {
        uint32_t w2 = index < 0 ? no_handler : (uint32_t(index) << 16) | uint32_t(count & 0xFFFF);
        return make_cell(Type::pair, 0, w2, 0);
    };
    b->cells()[0] = entry(on_change, change_count);
    b->cells()[1] = entry(on_deep, deep_count);
    b->tail = b->head + 2 * sizeof(Cell);
    object.w3 = hooks;
    Node ctx = context_node(object);
    context::owner(ctx) = object;
    if (on_deep >= 0) {
        Cell self = object;
        collector::Root keep(self);
        ownership::bind(self, self, none_cell());
        context::owner(ctx) = object;
    }
    return hooks;
}

bool word_of_class(const Cell& word, uint32_t class_id) {
    const Cell* v = context::get(word);
    return v && is(*v, Type::object) && class_of(*v) == class_id;
}

bool class_at(Node ctx, int32_t index, uint32_t class_id) {
    const Cell* v = context::value_at(ctx, index);
    return v && is(*v, Type::object) && class_of(*v) == class_id;
}

Node get_values(const Cell& object) { return context::values(context_node(object)); }

uint32_t set_word_count(const Cell& block) {
    uint32_t n = 0;
    for (uint32_t i = series_index(block), len = memory::buffer(series_node(block))->length(); i < len; ++i)
        n += is(memory::buffer(series_node(block))->cells()[i], Type::set_word);
    return n;
}

Cell& make_at(uint32_t capacity, Cell& cell) {
    Node ctx = context::create(capacity, false, true, 0, context::Kind::object);
    cell = push(ctx, 0, 0);
    return cell;
}

Node make_hooks(Node ctx) {
    const uint32_t names[2] = {on_change_symbol(), on_deep_change_symbol()};
    uint32_t w2[2] = {no_handler, no_handler};
    uint32_t w3[2] = {0, 0};
    bool any = false;
    for (int k = 0; k < 2; ++k) {
        int32_t i = context::find_word(ctx, names[k], true);
        if (i < 0) continue;
        Cell v = *context::value_at(ctx, i);
        if (!is(v, Type::function) && !is(v, Type::routine)) {
            Cell w = context::word_at(ctx, i);
            Cell dt = datatype_cell(type_of(v));
            errors::fire(error::ids::bad_field_set, &w, &dt);
        }
        int32_t count = locals_of(v);
        w2[k] = (uint32_t(i) << 16) | uint32_t(count & 0xFFFF);
        w3[k] = function::spec_node(v);
        any = true;
    }
    if (!any) return 0;
    Node hooks = memory::alloc_cells(2);
    memory::Series* b = memory::buffer(hooks);
    for (int k = 0; k < 2; ++k) b->cells()[k] = make_cell(Type::pair, 0, w2[k], w3[k]);
    b->tail = b->head + 2 * sizeof(Cell);
    return hooks;
}

bool has_deep_handler(const Cell& object) {
    Node h = hooks_node(object);
    return h && memory::buffer(h)->cells()[1].w2 < no_handler;
}

void finish_hooks(Cell& object) {
    Node ctx = context_node(object);
    object.w3 = make_hooks(ctx);
    context::owner(ctx) = object;
    if (has_deep_handler(object)) {
        Cell self = object;
        collector::Root keep(self);
        ownership::bind(self, self, none_cell());
        context::owner(ctx) = object;
    }
}

namespace {

// What rebinding methods learns of a symbol: its canonical form and the
// copy's field of that name (-1: none).
struct Lookup {
    uint32_t symbol;  // 0: empty (no symbol has id 0)
    uint32_t canon;
    int32_t field;
};

// Copies of one prototype have the same first fields, so what one copy's
// methods looked up serves every copy's: the lookups are kept for the
// context whose table answers them and the fields looked at, until a
// collection may have given that context's node to another.
struct KeptLookups {
    Node answerer = 0;
    uint32_t limit = 0, cycle = 0;
    std::array<Lookup, 64> entries{};  // zeroed: empty
};
KeptLookups kept_lookups[4];

// The lookups of one copy's fields, a name met again costing no hash lookup.
class FieldLookups {
public:
    // Fields from `limit` on are not looked at: a late copy binds to the
    // fields the object had when it was made.
    explicit FieldLookups(Node object, uint32_t limit = UINT32_MAX)
        : object_(object), limit_(std::min(limit, context::length(object))) {}

    const Lookup& of(uint32_t symbol) {
        KeptLookups& k = kept();
        Lookup& e = k.entries[symbol % k.entries.size()];
        if (e.symbol != symbol) {
            int32_t pos = context::find_word(object_, symbol, true);
            bool field = pos >= 0 && uint32_t(pos) < limit_;
            e = {symbol, symbol::resolve(symbol), field ? word_index(context::word_at(object_, pos)) : -1};
        }
        return e;
    }

private:
    KeptLookups& kept() {
        Node answerer = context::table_owner(object_);
        KeptLookups& k = kept_lookups[answerer % std::size(kept_lookups)];
        if (k.answerer != answerer || k.limit != limit_ || k.cycle != collector::cycles())
            k = KeptLookups{answerer, limit_, collector::cycles()};
        return k;
    }

    Node object_;
    uint32_t limit_;
};

// Binds a method's body for its copy as binding it to the object (a word!
// `self` to the object itself) and then to the copy's locals would, taking
// what a word's binding already tells: one bound to the method's locals is
// bound to the copy's at the same place (their words are the same), one
// bound to the context the object was copied from to the object at the same
// place; only the others are looked up by name.
class MethodBinder final : public context::Binder {
public:
    MethodBinder(FieldLookups& fields, Node object, Node copied_from, Node locals, Node old_locals)
        : fields_(fields), object_(object), copied_from_(copied_from), locals_(locals) {
        uint32_t n = context::length(locals);
        bool same = context::length(old_locals) == n;
        for (uint32_t i = 0; i < n; ++i) {
            const Cell& w = context::word_at(locals, int32_t(i));
            same = same && word_symbol(context::word_at(old_locals, int32_t(i))) == word_symbol(w);
            if (i < std::size(local_symbols_))
                local_symbols_[i] = {symbol::resolve(word_symbol(w)), word_index(w)};
        }
        old_locals_ = same ? old_locals : 0;
        local_count_ = n;
        if (n > std::size(local_symbols_)) context::table(locals);  // looked up by name in the walk
    }

    void word(Cell& w) override {
        if (old_locals_ && word_context(w) == old_locals_) {
            w.w1 = locals_;
            return;
        }
        // A local's name binds to the local, whatever the object did.
        const Lookup& name = fields_.of(word_symbol(w));
        if (int32_t i = local_index(name); i >= 0) {
            w.w1 = locals_;
            w.w3 = uint32_t(i);
        } else if (is(w, Type::word) && name.symbol == self_symbol()) {
            w.w1 = object_;
            w.w3 = uint32_t(-1);
        } else if (copied_from_ && word_context(w) == copied_from_ && word_index(w) >= 0) {
            w.w1 = object_;
        } else if (name.field >= 0) {
            w.w1 = object_;
            w.w3 = uint32_t(name.field);
        }
    }

private:
    int32_t local_index(const Lookup& name) const {
        if (local_count_ == 0) return -1;
        if (local_count_ > std::size(local_symbols_)) {
            int32_t pos = context::find_word(locals_, name.symbol, true);
            return pos < 0 ? -1 : word_index(context::word_at(locals_, pos));
        }
        for (uint32_t i = 0; i < local_count_; ++i)
            if (local_symbols_[i].canon == name.canon) return local_symbols_[i].index;
        return -1;
    }

    FieldLookups& fields_;
    Node object_, copied_from_, locals_, old_locals_;
    struct Local {
        uint32_t canon;
        int32_t index;
    };
    Local local_symbols_[16];
    uint32_t local_count_;
};

uint32_t trace_flags(const Cell& fn) { return fn.header & (function::attr::trace | function::attr::no_trace); }

// The function a copy of `source` for the object ctx becomes, over its own
// spec, locals and body: owned by ctx where the source is owned by its
// object, traced as the source is.
Cell push_method(const Cell& source, const Cell& spec, Node locals, const Cell& body, Node ctx) {
    Cell owner = *function::more_at(source, function::more::owner);
    return function::push(spec, body, locals, 0, is(owner, Type::integer) ? ctx : 0, trace_flags(source));
}

Cell* more_cells(Node more) { return memory::buffer(more)->cells(); }

// The copy of one method for an object: its spec copied, new locals, its body
// deep-copied and bound in one walk.
Cell rebind_method(const Cell& fn_in, Node ctx, Node copied_from, FieldLookups& fields) {
    Cell fn = made_copy(fn_in);  // a copy of a copy binds from its copy
    collector::Root keep_fn(fn);
    Cell body = *function::more_at(fn, function::more::body);
    if (!is(body, Type::block)) errors::fire(error::ids::bad_func_def, &fn);
    Cell spec = block::clone(block_of(function::spec_node(fn)), false, false);
    collector::Root keep_spec(spec);
    Node locals = context::make_from_spec(spec, true, false, context::Kind::locals);
    collector::NodeRoot keep_locals(locals, collector::NodeRoot::As::context);
    MethodBinder binder(fields, ctx, copied_from, locals, function::context_node(fn));
    Cell copy = context::bind_copy(body, binder);
    collector::Root keep_copy(copy);
    return push_method(fn, spec, locals, copy, ctx);
}

// --- methods copied late ------------------------------------------------------------------

// A method's lent block: a more block (function.h) whose body is the body
// the method first lent, bound to the method's locals and its object, which
// no call ever ran (the method runs a copy of its own from then on); past
// the more block's cells, `own` (its locals and a copy of its spec as the
// late copies read it) and the stamp of the method's spec when it was
// copied. Its `lent` cell keeps the signature its copies share.
namespace lent_block_at {
constexpr int stamp = function::more::own + 1;  // integer!
constexpr int cells = stamp + 1;
}  // namespace lent_block_at

// An object's record, which its late copies share: what their bodies bind
// to, then each copy made, as its place and the function.
namespace made_for {
constexpr int object = 0;  // the object the copies were made for
constexpr int proto = 1;   // the object it was copied from
constexpr int fields = 2;  // integer!: the object's field count then
constexpr int made = 3;    // the first (place, function) pair
}  // namespace made_for

// A hash! in a body is bound in place at each copy, not copied, so such a
// body is never lent.
bool holds_hash(Node block) {
    for (uint32_t i = 0, n = memory::buffer(block)->length(); i < n; ++i) {
        const Cell& c = memory::buffer(block)->cells()[i];
        if (is(c, Type::hash) || (series::is_block_like(type_of(c)) && holds_hash(series_node(c)))) return true;
    }
    return false;
}

// Whether a method lends its body to late copies: only while no call ran
// it (nothing of it may have reached a script: bodies are read out as
// copies; the method takes a copy of its own first) and it holds no hash!.
bool lends_body(const Cell& fn) {
    Cell* m = more_cells(function::more_node(fn));
    if (is(m[function::more::lent], Type::block))
        return series_node(more_cells(series_node(m[function::more::lent]))[function::more::body]) ==
               series_node(m[function::more::body]);
    if (!is(m[function::more::lent], Type::unset)) return false;
    if (is(m[function::more::arity], Type::binary)) return false;
    if (holds_hash(series_node(m[function::more::body]))) {
        m[function::more::lent] = logic_cell(false);
        return false;
    }
    return true;
}

bool same_cells(Node a, Node b) {
    memory::Series *x = memory::buffer(a), *y = memory::buffer(b);
    return x->length() == y->length() && std::memcmp(x->cells(), y->cells(), x->length() * sizeof(Cell)) == 0;
}

// The lent block of a method that lends, made anew where its spec changed
// since the last one was made: each copy reads the spec as it was when the
// copy was made.
Node lent_block(const Cell& method_in) {
    Cell method = method_in;
    collector::Root keep(method);
    Node spec = function::spec_node(method);
    Cell lent = more_cells(function::more_node(method))[function::more::lent];
    if (is(lent, Type::block)) {
        Cell* l = more_cells(series_node(lent));
        if (uint32_t(int_of(l[lent_block_at::stamp])) == memory::changes(spec)) return series_node(lent);
        if (same_cells(l[function::more::own].w2, spec)) {
            l[lent_block_at::stamp] = integer_cell(int32_t(memory::changes(spec)));
            return series_node(lent);
        }
    }
    collector::Root keep_lent(lent);
    Cell copy = block::clone(block_of(spec), false, false);
    collector::Root keep_copy(copy);
    Node block = function::make_more(lent_block_at::cells);
    Cell* l = more_cells(block);
    const Cell* m = more_cells(function::more_node(method));
    l[function::more::body] = is(lent, Type::block) ? more_cells(series_node(lent))[function::more::body]
                                                     : m[function::more::body];
    l[function::more::owner] = m[function::more::owner];
    l[function::more::own] = make_cell(Type::function, function::context_node(method), series_node(copy), 0);
    l[function::more::own].header |= trace_flags(method) | function::attr::late;
    l[lent_block_at::stamp] = integer_cell(int32_t(memory::changes(spec)));
    more_cells(function::more_node(method))[function::more::lent] = block_of(block);
    return block;
}

// The record the late copies made for object, a copy of proto, share.
Cell made_for_record(const Cell& object_in, const Cell& proto_in) {
    Cell object = object_in, proto = proto_in;
    collector::Root k0(object), k1(proto);
    Node record = memory::alloc_cells(made_for::made + 2);  // room for the first copy made
    memory::Series* b = memory::buffer(record);
    b->tail = b->head + made_for::made * sizeof(Cell);
    b->cells()[made_for::object] = object;
    b->cells()[made_for::proto] = proto;
    b->cells()[made_for::fields] = integer_cell(int32_t(context::length(context_node(object))));
    return block_of(record);
}

// A late copy of the method at place among the fields of the record's object.
Cell late_copy(const Cell& method, const Cell& record_in, uint32_t place) {
    Cell record = record_in;
    collector::Root keep(record);
    Node lent = lent_block(method);
    Cell c = make_cell(Type::function, 0, series_node(record), lent);
    c.header |= trace_flags(method) | function::attr::late | place << header::late_place_shift;
    return c;
}

// A body lent out stays with the late copies; the method runs a copy of it.
void keep_own_copy(Node more) {
    struct AsTheyAre final : context::Binder {
        void word(Cell&) override {}
    } as_they_are;
    Cell body = more_cells(more)[function::more::body];
    collector::Root keep_body(body);
    Cell copy = context::bind_copy(body, as_they_are);
    more_cells(more)[function::more::body] = copy;
}

}  // namespace

bool copy_if_made(const Cell& late, Cell& out) {
    memory::Series* r = memory::buffer(late_record(late));
    for (uint32_t i = made_for::made, n = r->length(); i + 1 < n; i += 2)
        if (uint32_t(int_of(r->cells()[i])) == late_place(late)) {
            out = r->cells()[i + 1];
            return true;
        }
    return false;
}

Cell made_copy(const Cell& fn) {
    if (!function::made_late(fn)) return fn;
    Cell late = fn;
    clear_flag(late, header::newline);
    if (Cell made; copy_if_made(late, made)) return made;
    collector::Root keep_late(late);
    Node lent = late.w3;
    Cell spec = block::clone(block_of(more_cells(lent)[function::more::own].w2), false, false);
    collector::Root keep_spec(spec);
    Node locals = context::make_from_spec(spec, true, false, context::Kind::locals);
    collector::NodeRoot keep_locals(locals, collector::NodeRoot::As::context);
    const Cell* r = more_cells(late_record(late));
    Node object = context_node(r[made_for::object]), proto = context_node(r[made_for::proto]);
    FieldLookups fields(object, uint32_t(int_of(r[made_for::fields])));
    MethodBinder binder(fields, object, proto, locals, more_cells(lent)[function::more::own].w1);
    Cell body = more_cells(lent)[function::more::body];
    collector::Root keep_body(body);
    body = context::bind_copy(body, binder);
    bool owned = is(more_cells(lent)[function::more::owner], Type::integer);
    Cell copy = function::push(spec, body, locals, 0, owned ? object : 0, trace_flags(late));
    collector::Root keep_copy(copy);
    *function::more_at(copy, function::more::late) = late;
    // The signature the method's other copies read serves it from its first call.
    if (const Cell* signature = lent_signature(lent, series_node(spec)))
        *function::more_at(copy, function::more::arity) = *signature;
    Cell record = block_of(late_record(late));
    collector::Root keep_record(record);
    block::rs_append(record, integer_cell(int32_t(late_place(late))));
    block::rs_append(record, copy);
    // The object's field still holding the late copy holds its copy from
    // now on: calls through the object find it made.
    Cell* field = context::value_at(object, int32_t(late_place(late)));
    if (field && ((field->header ^ late.header) & ~header::newline) == 0 && field->w2 == late.w2 &&
        field->w3 == late.w3)
        *field = copy;
    return copy;
}

void own_body(Node more) {
    const Cell& lent = more_cells(more)[function::more::lent];
    if (!is(lent, Type::block)) return;
    const Cell& lent_body = more_cells(series_node(lent))[function::more::body];
    if (series_node(lent_body) == series_node(more_cells(more)[function::more::body])) keep_own_copy(more);
}

Node signature_lender(Node more) {
    const Cell& made = more_cells(more)[function::more::late];
    return is_late(made) ? made.w3 : 0;
}

namespace lent_at {
constexpr int signature = 0;  // binary!: the signature
constexpr int spec = 1;       // block!: the spec it was read from
constexpr int size = 2;
}  // namespace lent_at

const Cell* lent_signature(Node lender, Node spec) {
    const Cell& lent = more_cells(lender)[function::more::lent];
    if (!is(lent, Type::block)) return nullptr;
    const Cell* l = more_cells(series_node(lent));
    // Equal cells read as the same signature; a spec changed since tells apart.
    return same_cells(series_node(l[lent_at::spec]), spec) ? &l[lent_at::signature] : nullptr;
}

void lend_signature(Node lender, const Cell& signature_in, Node spec) {
    Cell signature = signature_in;
    collector::Root keep(signature);
    collector::NodeRoot keep_lender(lender), keep_spec(spec);
    Node lent = memory::alloc_cells(lent_at::size);
    memory::Series* b = memory::buffer(lent);
    b->tail = b->head + lent_at::size * sizeof(Cell);
    b->cells()[lent_at::signature] = signature;
    b->cells()[lent_at::spec] = block_of(spec);
    more_cells(lender)[function::more::lent] = block_of(lent);
}

Cell rebind_function(const Cell& fn, Node ctx, Node copied_from) {
    FieldLookups fields(ctx);
    return rebind_method(fn, ctx, copied_from, fields);
}

void duplicate_values(Node dst, Node src, bool copy_all) {
    collector::NodeRoot keep_dst(dst, collector::NodeRoot::As::context);
    collector::NodeRoot keep_src(src, collector::NodeRoot::As::context);
    uint32_t n = std::min(context::length(dst), context::length(src));
    for (uint32_t i = 0; i < n; ++i) {
        Type t = type_of(*context::value_at(src, int32_t(i)));
        bool series = is_block_family(t) || is_string_family(t) || t == Type::vector ||
                      t == Type::binary || t == Type::image;
        if (!series && !copy_all) continue;
        Cell v = *context::value_at(src, int32_t(i));
        collector::Root keep(v);
        if (series) {
            Cell c = copy_value(v, nullptr);
            collector::Root keep_c(c);
            if (is_block_family(t)) context::bind(c, dst, true);
            *context::value_at(dst, int32_t(i)) = c;
        } else if (copy_all) {
            *context::value_at(dst, int32_t(i)) = v;
        }
    }
}

namespace {

// Objects being copied by a typed copy, to refuse cycles.
std::vector<Node> copying;

struct CopyingScope {
    explicit CopyingScope(Node n) { copying.push_back(n); }
    ~CopyingScope() { copying.pop_back(); }
};

}  // namespace

Node clone_context(Cell& value) {
    Node src = value.w1;
    collector::NodeRoot keep_src(src, collector::NodeRoot::As::context);
    Node ctx = context::clone(value, context::Kind::object);
    uint32_t n = context::length(src);
    std::copy_n(context::value_at(src, 0), n, context::value_at(ctx, 0));
    return ctx;
}

Cell copy_from(const Cell& proto_in, bool deep, const Cell* types, bool new_hooks) {
    Cell proto = proto_in;
    collector::Root keep_proto(proto);
    Node src = context_node(proto);
    CopyingScope scope(src);
    Cell result = proto;
    collector::Root keep_result(result);
    Node ctx = clone_context(result);
    collector::NodeRoot keep_ctx(ctx, collector::NodeRoot::As::context);
    result = push(ctx, new_hooks ? 0 : hooks_node(proto), class_of(proto));
    set_type(result, type_of(proto));
    context::owner(ctx) = result;

    uint32_t n = context::length(ctx);
    FieldLookups fields(ctx);
    Cell made = none_cell();  // made_for_record, at the first method lent
    collector::Root keep_made(made);
    for (uint32_t i = 0; i < n; ++i) {
        Cell v = *context::value_at(ctx, int32_t(i));
        Type t = type_of(v);
        bool copied = t == Type::function || types || (deep && (is_block_family(t) || is_string_family(t)));
        if (!copied) continue;
        collector::Root keep(v);
        if (t == Type::function) {
            if (is(*function::more_at(v, function::more::body), Type::block)) {
                if (function::made_late(v)) v = made_copy(v);  // a copy of a copy binds from its copy
                bool lent = i <= header::late_place_max && lends_body(v);
                if (lent && is(made, Type::none)) made = made_for_record(result, proto);
                Cell f = lent ? late_copy(v, made, i) : rebind_method(v, ctx, src, fields);
                *context::value_at(ctx, int32_t(i)) = f;
            }
            continue;
        }
        if (types) {
            if (!typeset::has(*types, t)) continue;
            if (is_object_like(v)) {
                for (Node c : copying)
                    if (c == context_node(v)) errors::fire(errors::id::no_cycle);
                Cell c = copy_from(v, deep, types, false);
                *context::value_at(ctx, int32_t(i)) = c;
                continue;
            }
            if (series::is_block_like(t) || series::is_string_like(t) || t == Type::binary ||
                t == Type::vector) {
                Cell c = copy_value(v, types);
                *context::value_at(ctx, int32_t(i)) = c;
            }
            continue;
        }
        if (deep && (is_block_family(t) || is_string_family(t))) {
            Cell c = copy_value(v, nullptr);
            *context::value_at(ctx, int32_t(i)) = c;
        }
    }
    if (new_hooks) finish_hooks(result);
    return result;
}

bool merge(Node dst, Node src) {
    collector::NodeRoot keep_dst(dst, collector::NodeRoot::As::context);
    collector::NodeRoot keep_src(src, collector::NodeRoot::As::context);
    uint32_t before = context::length(dst);
    uint32_t n = context::length(src);
    for (uint32_t i = 0; i < n; ++i) {
        Cell w = context::word_at(src, int32_t(i));
        Cell v = *context::value_at(src, int32_t(i));
        collector::Root kw(w), kv(v);
        context::put(dst, w, v);
    }
    uint32_t m = context::length(dst);
    FieldLookups fields(dst);
    for (uint32_t i = 0; i < m; ++i) {
        Cell v = *context::value_at(dst, int32_t(i));
        collector::Root keep(v);
        Type t = type_of(v);
        if (is_block_family(t) || is_string_family(t)) {
            Cell c = copy_value(v, nullptr);
            collector::Root keep_c(c);
            if (is_block_family(t)) context::bind(c, dst, true);
            *context::value_at(dst, int32_t(i)) = c;
        } else if (t == Type::function && is(*function::more_at(v, function::more::body), Type::block)) {
            Cell f = rebind_method(v, dst, 0, fields);
            *context::value_at(dst, int32_t(i)) = f;
        }
    }
    return m > before;
}

// --- change hooks -------------------------------------------------------------------------

void fire_on_set(const Cell& object_in, const Cell& word_in, const Cell& old_in,
                 const Cell& new_in) {
    Node hooks = hooks_node(object_in);
    if (!hooks) return;
    uint32_t w2 = memory::buffer(hooks)->cells()[0].w2;
    if (w2 >= no_handler) return;
    Cell object = object_in, word = word_in, old_value = old_in, new_value = new_in;
    collector::Root k0(object), k1(word), k2(old_value), k3(new_value);
    Node ctx = context_node(object);
    Cell handler = *context::value_at(ctx, int32_t(hook_index(w2)));
    collector::Root k4(handler);
    if (!is(handler, Type::function)) errors::fire(error::ids::invalid_obj_evt, &handler);
    Cell& entry = memory::buffer(hooks)->cells()[0];
    if (entry.w3 != function::spec_node(handler)) {
        int32_t count = locals_of(handler);
        entry.w2 = (hook_index(w2) << 16) | uint32_t(count & 0xFFFF);
        entry.w3 = function::spec_node(handler);
    }
    if (word_context(word) != ctx) {
        set_type(word, Type::word);
        context::bind_word(ctx, word);
    } else {
        set_type(word, Type::word);
    }
    if (!interpreter_.call) errors::fire(errors::id::not_done);
    Cell args[3] = {word, old_value, new_value};
    collector::Root a0(args[0]), a1(args[1]), a2(args[2]);
    interpreter_.call(handler, object, on_change_symbol(), args, 3);
}

void fire_on_deep_change(const Cell& owner_in, const Cell& word_in, const Cell& target_in,
                         const Cell& action_in, const Cell& new_in, int32_t index, int32_t part) {
    Cell owner = owner_in;
    collector::Root k0(owner);
    Node hooks = hooks_node(owner);
    if (!hooks) errors::fire(error::ids::invalid_obj_evt, &owner);
    uint32_t w2 = memory::buffer(hooks)->cells()[1].w2;
    if (w2 >= no_handler) return;
    Node ctx = context_node(owner);
    Cell handler = *context::value_at(ctx, int32_t(hook_index(w2)));
    collector::Root k1(handler);
    if (!is(handler, Type::function)) return;
    Cell& entry = memory::buffer(hooks)->cells()[1];
    if (entry.w3 != function::spec_node(handler)) {
        int32_t count = locals_of(handler);
        entry.w2 = (hook_index(w2) << 16) | uint32_t(count & 0xFFFF);
        entry.w3 = function::spec_node(handler);
    }
    if (!interpreter_.call) errors::fire(errors::id::not_done);
    Cell args[7] = {owner, word_in, target_in, action_in, new_in, integer_cell(index),
                    integer_cell(part)};
    collector::Root a0(args[0]), a1(args[1]), a2(args[2]), a3(args[3]), a4(args[4]);
    interpreter_.call(handler, owner, on_deep_change_symbol(), args, 7);
}

namespace {

// Series ownership reports a change: the handler gets the count as its part
// when the action has no /part of its own.
void on_deep_change(const Cell& owner, const Cell& word, const Cell& series, const Cell& action,
                    const Cell& value, int32_t index, int32_t count, int32_t part) {
    if (!is_object_like(owner) || context_node(owner) == 0) return;
    fire_on_deep_change(owner, word, series, action, value, index, part >= 0 ? part : count);
}

// Assignments through words: store, then call on-change* with the old value.
bool on_context_set(Node ctx, const Cell& word, const Cell& value, Cell& slot) {
    Cell object = context::owner(ctx);
    if (!is_object_like(object) || !hooks_node(object)) return false;
    if (memory::buffer(hooks_node(object))->cells()[0].w2 >= no_handler) return false;
    Cell old_value = slot;
    slot = value;
    mark_changed(ctx, field_index(ctx, word));
    collector::Root k(old_value);
    fire_on_set(object, word, old_value, value);
    return true;
}

}  // namespace

// --- fields ---------------------------------------------------------------------------------

bool quiet_context(Node ctx) {
    const Cell& object = memory::buffer_inline(ctx)->cells()[1];  // the owner
    return !is_object_like(object) || !hooks_node(object) ||
           memory::buffer(hooks_node(object))->cells()[0].w2 >= no_handler;
}

bool quiet_field_set(Node ctx, int32_t index) {
    if (!quiet_context(ctx)) return false;
    mark_changed(ctx, index);
    return true;
}

bool path_field(const Cell& object, const Cell& word, const Cell* value, Cell& out) {
    Field f;
    if (!field_of(context_node(object), word, f)) return false;
    if (!value) {
        if (is(*f.value, Type::unset)) return false;
        out = *f.value;
        return true;
    }
    if (hooks_node(object) || is(*value, Type::unset) || f.self) return false;
    *f.value = *value;
    set_flag(*f.word, header::field_assigned);
    out = *value;
    return true;
}

void drop_caches() {
    last_context = LastContext{};
    for (FieldEntry (&set)[2] : field_cache) set[0] = set[1] = FieldEntry{};
    for (KeptLookups& k : kept_lookups) k = KeptLookups{};
}

Cell select_word(const Cell& object, const Cell& word) {
    Node ctx = context_node(object);
    int32_t i = context::find_word(ctx, word_symbol(word), true);
    return i < 0 ? none_cell() : *context::value_at(ctx, i);
}

void set_field(const Cell& object_in, const Cell& word_in, const Cell& value_in) {
    Cell object = object_in, word = word_in, value = value_in;
    collector::Root k0(object), k1(word), k2(value);
    Node ctx = context_node(object);
    int32_t i = field_index(ctx, word);
    if (i < 0) {
        Cell none = none_cell();
        errors::fire(error::ids::invalid_path, &none, &word);
    }
    Cell old_value = *context::value_at(ctx, i);
    collector::Root k3(old_value);
    *context::value_at(ctx, i) = value;
    mark_changed(ctx, i);
    if (hooks_node(object)) fire_on_set(object, word, old_value, value);
}

void set_many(const Cell& object_in, const Cell& source_in, bool any, bool only, bool some) {
    Cell object = object_in, source = source_in;
    collector::Root k0(object), k1(source);
    Node ctx = context_node(object);
    uint32_t n = context::length(ctx);
    bool by_field = !only && (is(source, Type::block) || is_object_like(source));
    auto source_value = [&](uint32_t i, bool& present) -> Cell {
        present = true;
        if (!by_field) return source;
        if (is(source, Type::block)) {
            if (int32_t(i) >= block::rs_length(source)) return none_cell();
            return *block::rs_abs_at(source, int32_t(series_index(source) + i));
        }
        Node sctx = context_node(source);
        int32_t k = context::find_word(sctx, word_symbol(context::word_at(ctx, int32_t(i))), true);
        if (k < 0) {
            present = false;
            return none_cell();
        }
        return *context::value_at(sctx, k);
    };
    if (by_field && !some && !any) {
        for (uint32_t i = 0; i < n; ++i) {
            bool present;
            Cell v = source_value(i, present);
            if (present && is(v, Type::unset)) {
                Cell w = context::word_at(ctx, int32_t(i));
                errors::fire(errors::id::need_value, &w);
            }
        }
    }
    const uint32_t on_change = symbol::resolve(on_change_symbol());
    const uint32_t on_deep = symbol::resolve(on_deep_change_symbol());
    for (uint32_t i = 0; i < n; ++i) {
        bool present;
        Cell v = source_value(i, present);
        collector::Root kv(v);
        if (!present) continue;
        if (some && is(v, Type::none)) continue;
        Cell w = context::word_at(ctx, int32_t(i));
        collector::Root kw(w);
        if (hooks_node(object)) {
            uint32_t s = symbol::resolve(word_symbol(w));
            if (s == on_change || s == on_deep) continue;
            Cell old_value = *context::value_at(ctx, int32_t(i));
            collector::Root ko(old_value);
            *context::value_at(ctx, int32_t(i)) = v;
            mark_changed(ctx, int32_t(i));
            fire_on_set(object, w, old_value, v);
        } else {
            *context::value_at(ctx, int32_t(i)) = v;
            mark_changed(ctx, int32_t(i));
        }
    }
}

Cell construct(const Cell* proto, const Cell& block_in, bool only) {
    Cell block = block_in;
    collector::Root keep_block(block);
    Cell result;
    collector::Root keep(result);
    if (proto) {
        result = copy_from(*proto, false, nullptr, false);
    } else {
        make_at(4, result);
        result.w2 = new_class_id();
        context::owner(context_node(result)) = result;
    }
    Node ctx = context_node(result);
    const uint32_t t_true = canonical("true"), t_yes = canonical("yes"), t_on = canonical("on");
    const uint32_t t_false = canonical("false"), t_no = canonical("no"), t_off = canonical("off");
    const uint32_t t_none = canonical("none");
    int32_t n = block::rs_length(block);
    int32_t head = int32_t(series_index(block));
    int32_t i = 0;
    while (i < n) {
        int32_t start = i;
        while (i < n && is(*block::rs_abs_at(block, head + i), Type::set_word)) ++i;
        if (i == start) {
            ++i;
            continue;
        }
        Cell v = i < n ? *block::rs_abs_at(block, head + i) : none_cell();
        if (!only && is(v, Type::word)) {
            uint32_t s = symbol::resolve(word_symbol(v));
            if (s == t_true || s == t_yes || s == t_on) v = logic_cell(true);
            else if (s == t_false || s == t_no || s == t_off) v = logic_cell(false);
            else if (s == t_none) v = none_cell();
        }
        collector::Root kv(v);
        for (int32_t k = start; k < i; ++k) {
            Cell w = *block::rs_abs_at(block, head + k);
            collector::Root kw(w);
            context::put(ctx, w, v);
        }
        ++i;
    }
    finish_hooks(result);
    return result;
}

// --- actions --------------------------------------------------------------------------------

void make(actions::Args args, Type) {
    Cell proto = args[0];
    Cell spec = args[1];
    collector::Root k0(proto), k1(spec);
    bool has_proto = is_object_like(proto);
    Cell result;
    collector::Root keep(result);
    if (has_proto) {
        result = copy_from(proto, false, nullptr, false);
        set_type(result, Type::object);
    } else {
        // Room for the spec's fields at once: a table that grows is made
        // many times larger (it grows as the symbol table does).
        make_at(std::max(4u, is(spec, Type::block) ? set_word_count(spec) : 0u), result);
    }
    Node ctx = context_node(result);
    if (is_object_like(spec)) {
        bool added = merge(ctx, context_node(spec));
        result.w2 = (added || !has_proto) ? new_class_id() : class_of(proto);
    } else if (is(spec, Type::block)) {
        bool added = context::collect_set_words(ctx, spec);
        context::bind(spec, ctx, true);
        if (has_proto) duplicate_values(ctx, context_node(proto), false);
        result.w2 = (added || !has_proto) ? new_class_id() : class_of(proto);
        context::owner(ctx) = result;
        eval(spec);
        clear_changed_marks(ctx);
        Cell* values = context::value_at(ctx, 0);
        for (uint32_t i = 0, n = context::length(ctx); i < n; ++i) clear_newline(values[i]);
    } else {
        errors::fire(error::ids::malconstruct, &spec);
    }
    finish_hooks(result);
    args[0] = result;
}

void copy(actions::Args args, const Cell* part, bool deep, const Cell* types) {
    if (part) {
        Cell w = make_cell(Type::refinement, 0, sym("part"), uint32_t(-1));
        errors::fire(errors::id::invalid_refine_arg, &w, part);
    }
    Cell t = types ? *types : none_cell();
    bool typed = types && is(t, Type::typeset);
    if (types && is(t, Type::datatype)) {
        t = typeset::make();
        typeset::add(t, Type(types->w1));
        typed = true;
    }
    args[0] = copy_from(args[0], deep, typed ? &t : nullptr, false);
}

void select(actions::Args args, const actions::FindRefs&) {
    if (!is_word_key(type_of(args[1]))) {
        Cell dt = datatype_cell(type_of(args[1]));
        errors::fire(errors::id::invalid_type, &dt);
    }
    args[0] = select_word(args[0], args[1]);
}

void put(actions::Args args, bool) {
    if (!is(args[1], Type::word)) {
        Cell dt = datatype_cell(type_of(args[1]));
        errors::fire(error::ids::invalid_key_type, &dt);
    }
    Cell result;
    actions::PathStep s{&args[1], &args[2], nullptr, nullptr, nullptr, 0, false, false, true, false};
    eval_path(result, args[0], s);
    args[0] = args[2];
}

void modify(actions::Args args, bool) {
    Cell object = args[0], field = args[1], value = args[2];
    collector::Root k0(object), k1(field), k2(value);
    uint32_t f = is_word_key(type_of(field)) ? symbol::resolve(word_symbol(field)) : 0;
    Node ctx = context_node(object);
    if (f == canonical("changed")) {
        if (!is(value, Type::none)) errors::fire(errors::id::invalid_arg, &value);
        clear_changed_marks(ctx);
    } else if (f == canonical("owner")) {
        ownership::bind(object, object, none_cell());
    } else if (f == canonical("owned")) {
        if (is(value, Type::none)) {
            ownership::unbind(object);
        } else if (is(value, Type::block) && block::rs_length(value) >= 2) {
            Cell owner = *block::rs_abs_at(value, int32_t(series_index(value)));
            Cell word = *block::rs_abs_at(value, int32_t(series_index(value)) + 1);
            collector::Root ko(owner), kw(word);
            ownership::bind(object, owner, word);
        } else {
            errors::fire(errors::id::invalid_arg, &value);
        }
    } else {
        errors::fire(errors::id::invalid_arg, &field);
    }
}

void reflect(actions::Args args, uint32_t field_symbol) {
    Cell object = args[0];
    collector::Root keep(object);
    Node ctx = context_node(object);
    uint32_t f = symbol::resolve(field_symbol);
    uint32_t n = context::length(ctx);
    Cell out;
    collector::Root keep_out(out);
    if (f == canonical("words")) {
        out = block::clone(block_of(context::words(ctx)), false, false);
        for (uint32_t i = 0; i < n; ++i) {
            Cell* w = block::rs_abs_at(out, int32_t(i));
            w->w1 = ctx;
            w->w3 = i;
            w->header &= ~header::field_assigned;
        }
    } else if (f == canonical("values")) {
        out = block::clone(block_of(context::values(ctx)), false, false);
    } else if (f == canonical("body")) {
        block::make_at(out, int32_t(n * 2));
        for (uint32_t i = 0; i < n; ++i) {
            Cell w = word_cell(Type::set_word, ctx, word_symbol(context::word_at(ctx, int32_t(i))),
                               int32_t(i));
            set_flag(w, header::newline);
            block::rs_append(out, w);
            Cell v = *context::value_at(ctx, int32_t(i));
            if (is(v, Type::word)) set_type(v, Type::lit_word);
            else if (is(v, Type::path)) set_type(v, Type::lit_path);
            block::rs_append(out, v);
        }
    } else if (f == canonical("class")) {
        out = integer_cell(int32_t(class_of(object)));
    } else if (f == canonical("changed")) {
        block::make_at(out, 4);
        for (uint32_t i = 0; i < n; ++i) {
            Cell w = context::word_at(ctx, int32_t(i));
            if (!has_flag(w, header::field_assigned)) continue;
            Cell plain = word_cell(Type::word, ctx, word_symbol(w), int32_t(i));
            block::rs_append(out, plain);
        }
    } else if (f == canonical("owner")) {
        out = logic_cell(has_flag(context::cell(ctx), ownership::owned_cell_flag));
    } else if (f == canonical("events?")) {
        out = logic_cell(hooks_node(object) != 0);
    } else {
        errors::fire(errors::id::not_done);
    }
    args[0] = out;
}

int32_t compare(const Cell& a, const Cell& b, int32_t op) {
    if (!is_object_like(b)) return -2;
    Node ca = context_node(a), cb = context_node(b);
    if (ca == cb) return 0;
    if (op == 9) return -1;
    if (mold::cycle_find(ca)) return mold::cycle_find(cb) ? 0 : -1;
    uint32_t na = context::length(ca), nb = context::length(cb);
    if (na != nb) return na > nb ? 1 : -1;
    mold::CycleScope scope(ca, cb);
    for (uint32_t i = 0; i < na; ++i) {
        uint32_t sa = symbol::resolve(word_symbol(context::word_at(ca, int32_t(i))));
        uint32_t sb = symbol::resolve(word_symbol(context::word_at(cb, int32_t(i))));
        if (sa != sb) return sa < sb ? -1 : 1;
        Cell va = *context::value_at(ca, int32_t(i));
        Cell vb = *context::value_at(cb, int32_t(i));
        collector::Root k0(va), k1(vb);
        Type ta = type_of(va), tb = type_of(vb);
        auto numeric = [](Type t) {
            return t == Type::integer || t == Type::float_ || t == Type::percent;
        };
        auto wordish = [](Type t) { return t >= Type::word && t <= Type::refinement; };
        int32_t r;
        if (ta == tb || (wordish(ta) && wordish(tb)) || (numeric(ta) && numeric(tb))) {
            r = block::compare_values(va, vb, op);
        } else {
            r = ta < tb ? -1 : 1;
        }
        if (r != 0) return r;
    }
    return 0;
}

void eval_path(Cell& result, const Cell& parent, const actions::PathStep& s) {
    Cell object = parent;
    collector::Root keep(object);
    Cell element = *s.element;
    collector::Root keep_el(element);
    Cell path = s.path ? *s.path : none_cell();
    collector::Root keep_path(path);
    if (!is_word_key(type_of(element))) errors::fire(error::ids::invalid_path, &path, &element);
    Node ctx = context_node(object);
    int32_t i = field_index(ctx, element);
    bool setting = s.value_to_set != nullptr;
    if (i < 0) {
        if (setting) errors::fire(error::ids::invalid_path, &path, &element);
        errors::fire(error::ids::unset_path, &path, &element);
    }
    if (!setting) {
        Cell v = *context::value_at(ctx, i);
        if (is(v, Type::unset)) errors::fire(error::ids::unset_path, &path, &element);
        result = v;
        return;
    }
    if (symbol::resolve(word_symbol(element)) == self_canonical())
        errors::fire(error::ids::invalid_path, &path, &element);
    Cell value = *s.value_to_set;
    collector::Root keep_value(value);
    Cell old_value = *context::value_at(ctx, i);
    collector::Root keep_old(old_value);
    *context::value_at(ctx, i) = value;
    mark_changed(ctx, i);
    Cell word = word_cell(Type::word, ctx, word_symbol(element), i);
    if (hooks_node(object)) fire_on_set(object, word, old_value, value);
    result = value;
}

int32_t mold_fields(const Cell& value, Node buffer, actions::MoldFlags flags, bool part,
                    int32_t budget, int32_t indent) {
    Cell object = value;
    collector::Root keep(object);
    Node ctx = context_node(object);
    const uint32_t on_change = symbol::resolve(on_change_symbol());
    const uint32_t on_deep = symbol::resolve(on_deep_change_symbol());
    actions::MoldFlags inner = flags;
    inner.only = false;
    bool first = true;
    uint32_t n = context::length(ctx);
    for (uint32_t i = 0; i < n; ++i) {
        if (part && budget < 1) return budget;
        Cell w = context::word_at(ctx, int32_t(i));
        uint32_t s = symbol::resolve(word_symbol(w));
        if (!flags.all && (s == on_change || s == on_deep)) continue;
        if (flags.flat) {
            if (!first) budget = mold::append(buffer, " ", budget);
        } else if (!first || !flags.only) {
            budget = mold::append(buffer, "\n", budget);
            budget = mold::indent(buffer, indent, budget);
        }
        first = false;
        std::string_view name = symbol::name(word_symbol(w));
        budget = mold::append(buffer, std::string(name), budget);
        budget = mold::append(buffer, ": ", budget);
        Cell v = *context::value_at(ctx, int32_t(i));
        collector::Root kv(v);
        if (is(v, Type::word)) budget = mold::append(buffer, "'", budget);
        budget = mold::mold_value(v, buffer, inner, part, budget, indent);
    }
    return budget;
}

namespace {
int32_t mold_object(const char* lead, const Cell& value, Node buffer, actions::MoldFlags flags,
                    bool part, int32_t budget, int32_t indent) {
    if (mold::cycle_seen(context_node(value))) return mold::append(buffer, "make object! [...]", budget);
    mold::CycleScope scope(context_node(value));
    if (!flags.only) budget = mold::append(buffer, lead, budget);
    int32_t before = budget;
    actions::MoldFlags inner = flags;
    inner.only = false;
    budget = mold_fields(value, buffer, inner, part, budget, indent + 1);
    if (!flags.flat && budget != before) {
        budget = mold::append(buffer, "\n", budget);
        budget = mold::indent(buffer, indent, budget);
    }
    if (!flags.only) budget = mold::append(buffer, "]", budget);
    return budget;
}
}  // namespace

int32_t form(const Cell& value, Node buffer, bool part, int32_t budget) {
    if (mold::cycle_seen(context_node(value))) return mold::append(buffer, "...", budget);
    mold::CycleScope scope(context_node(value));
    actions::MoldFlags f;
    f.only = true;
    return mold_fields(value, buffer, f, part, budget, 0);
}

int32_t mold(const Cell& value, Node buffer, actions::MoldFlags flags, bool part, int32_t budget,
             int32_t indent) {
    return mold_object("make object! [", value, buffer, flags, part, budget, indent);
}

namespace {
void mark_object_cell(Cell& c) {
    if (c.w1) collector::mark_context(c.w1);
    if (c.w3) collector::mark_series(c.w3);
}
}  // namespace

void init() {
    actions::Row r;
    r.make = make;
    r.reflect = reflect;
    r.form = form;
    r.mold = mold;
    r.eval_path = eval_path;
    r.compare = compare;
    r.copy = copy;
    r.put = put;
    r.select = select;
    r.modify = modify;
    datatype::register_type(Type::object, Type::any, "object!", r);
    memory::keep_with_image(&class_counter, sizeof class_counter);
    collector::set_cell_marker(Type::object, mark_object_cell);
    collector::set_cell_marker(Type::error, mark_object_cell);
    context::fire_on_set = on_context_set;
    ownership::set_deep_change_hook(on_deep_change);
}

}  // namespace zan::object
