// function! and routine!: making, the spec rules, the locals collector of
// `function`, reflection, form, mold and compare.
//
// The spec is always kept from its head, and the body is a deep copy bound
// to the function's own locals, so changing the block a function was made
// from never changes the function. Calls themselves are the interpreter's.
#include "datatypes/function.h"

#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/error.h"
#include "datatypes/logic.h"
#include "datatypes/mold.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"

namespace zan::function {

namespace {

// Symbol checks compare resolved ids, so words that share one canonical symbol count as the same
// word everywhere below.
uint32_t canonical(const char* name) { return symbol::resolve(symbol::make(name)); }

Cell block_of(Node n) { return series_cell(Type::block, n, 0); }

// Only these three kinds name an argument. A set-word is left out because validate_spec gives it a
// rule of its own.
bool is_arg_word(Type t) { return t == Type::word || t == Type::lit_word || t == Type::get_word; }
bool is_word_like(Type t) { return is_arg_word(t) || t == Type::set_word || t == Type::refinement; }

// The cells of a block from its head, copied out: the walkers below never
// allocate while they read them, except where they re-read by index.
std::vector<Cell> cells_from_head(const Cell& block) {
    std::vector<Cell> out;
    int32_t n = block::rs_length(block);
    out.reserve(size_t(n));
    // Reading starts at the index the cell carries. The copies are not rooted, so a caller that
    // may allocate must keep the block itself rooted, as validate_spec and Collector::walk do.
    for (int32_t i = 0; i < n; ++i)
        out.push_back(*block::rs_abs_at(block, int32_t(series_index(block)) + i));
    return out;
}

[[noreturn]] void bad_def(const Cell& spec) { errors::fire(error::ids::bad_func_def, &spec); }

// Each entry must be a datatype or typeset, given directly or through a word. A word is looked up
// once: if its value is itself a word, that is accepted without following it further. Errors name
// the entry as written, not the value found behind it.
void check_type_block(const Cell& types) {
    for (const Cell& entry : cells_from_head(types)) {
        Cell v = entry;
        if (is(entry, Type::word)) {
            const Cell* slot = context::get(entry);
            // A word with no slot and a word whose slot is unset fail alike, with no_value, before
            // the type test can see them.
            if (!slot || is(*slot, Type::unset)) errors::fire(errors::id::no_value, &entry);
            v = *slot;
        }
        Type t = type_of(v);
        if (t != Type::datatype && t != Type::typeset && t != Type::word)
            errors::fire(errors::id::invalid_type_spec, &entry);
    }
}

}  // namespace

namespace {
// What mark_more marks past the block's own buffer; a minor cycle reads an
// old block written since the last full one with it.
void mark_more_cells(Node more) {
    memory::Series* s = memory::buffer(more);
    for (uint32_t i = 0, n = s->length(); i < n; ++i) collector::mark_cell(s->cells()[i]);
}
}  // namespace

// The cells are walked only when mark_node returns true. note_trace records the buffer as a `more`
// block, the kind for which init registers mark_more_cells.
void mark_more(Node& more) {
    if (!collector::mark_node(more)) return;
    memory::note_trace(more, memory::Trace::more);
    mark_more_cells(more);
}

// The pointer leads straight into the buffer, so callers here copy the cell out before doing
// anything that may allocate.
Cell* more_at(const Cell& f, int index) { return memory::buffer(more_node(f))->cells() + index; }

Node make_more(uint32_t cells) {
    Node more = memory::alloc_cells(cells);
    memory::Series* b = memory::buffer(more);
    // Every cell gets a valid value before the tail moves over it. mark_more_cells walks up to
    // length(), so a cell left unfilled would be read as garbage. It also means that slots push
    // skips read as unset.
    for (uint32_t i = 0; i < cells; ++i) b->cells()[i] = unset_cell();
    b->tail = b->head + cells * sizeof(Cell);
    return more;
}

// Goes through made_copy, as reflect does, so the context returned is the one of the function
// made_copy hands back and is not read from f directly.
Node own_context(const Cell& f) { return context_node(object::made_copy(f)); }

// Walks the spec once with an index and two state flags, then checks for duplicates. The order
// enforced is: optional attribute block, arguments and refinements, `return:`, then /local with
// its words. For example `[a [integer!] return: [string!] /local x]` passes, while a word placed
// between the return type and /local is refused. A bad spec raises an error and does not return; a
// good one yields the attribute bits for push to put in the header.
uint32_t validate_spec(const Cell& spec_in) {
    Cell spec = spec_in;
    collector::Root keep(spec);
    std::vector<Cell> v = cells_from_head(spec);
    const uint32_t sym_local = canonical("local"), sym_return = canonical("return");
    uint32_t flags = 0;
    bool locals = false, seen_return = false;
    size_t i = 0, n = v.size();
    // Past the end this answers Type::any, so look-aheads need no bounds test and `any` stands for
    // "no more cells".
    auto type_at = [&](size_t k) { return k < n ? type_of(v[k]) : Type::any; };

    if (n && is(v[0], Type::block)) {
        const uint32_t sym_trace = canonical("trace"), sym_no_trace = canonical("no-trace");
        // Attributes must be plain words. Words other than the two known ones are accepted and set
        // nothing.
        for (const Cell& a : cells_from_head(v[0])) {
            if (!is(a, Type::word)) bad_def(spec);
            uint32_t s = symbol::resolve(word_symbol(a));
            if (s == sym_trace) flags |= attr::trace;
            if (s == sym_no_trace) flags |= attr::no_trace;
        }
        i = 1;
    }
    while (i < n) {
        const Cell& c = v[i];
        Type t = type_of(c);
        if (is_arg_word(t)) {
            // After /local only plain words are allowed, so 'x and :x are refused there.
            if (locals && t != Type::word) bad_def(spec);
            if (seen_return && !locals) bad_def(spec);
            // The type block must come before the doc string: `a [integer!] "text"` is accepted,
            // `a "text" [integer!]` is not.
            if (type_at(i + 1) == Type::string && type_at(i + 2) == Type::block) bad_def(spec);
            if (type_at(i + 1) == Type::block) {
                check_type_block(v[i + 1]);
                i += 2;
            } else {
                i += 1;
            }
        } else if (t == Type::string) {
            i += 1;
        } else if (t == Type::set_word) {
            // `return:` is the only set-word allowed, at most once and not after /local.
            if (symbol::resolve(word_symbol(c)) != sym_return || seen_return || locals) bad_def(spec);
            if (type_at(i + 1) != Type::block) bad_def(spec);
            Type after = type_at(i + 2);
            // After the return type may come the end, a doc string or a refinement. The refinement
            // branch narrows this further: once `return:` is seen, only /local gets through.
            if (after != Type::any && after != Type::refinement && after != Type::string) bad_def(spec);
            seen_return = true;
            i += 2;
        } else if (t == Type::refinement) {
            if (symbol::resolve(word_symbol(c)) == sym_local) {
                locals = true;
            } else if (locals || seen_return) {
                bad_def(spec);
            }
            // A refinement may end the spec or be followed by a word-like cell or a doc string. A
            // block right after it is refused, since a refinement takes no type of its own.
            if (i + 1 < n && !is_word_like(type_at(i + 1)) && type_at(i + 1) != Type::string)
                bad_def(spec);
            i += 1;
        } else {
            bad_def(spec);
        }
    }
    // No two argument, refinement or local words with one canonical symbol.
    std::vector<uint32_t> seen;
    // Set-words are skipped, so `return:` does not clash with an argument named return.
    // Refinements do count: `[a /a]` raises dup_vars, and so do a second /local and an argument
    // named local.
    for (const Cell& c : v) {
        Type t = type_of(c);
        if (!is_arg_word(t) && t != Type::refinement) continue;
        uint32_t s = symbol::resolve(word_symbol(c));
        for (uint32_t other : seen)
            if (other == s) errors::fire(error::ids::dup_vars, &c);
        seen.push_back(s);
    }
    return flags;
}

// The count includes the /local refinement itself: `[a /local x y]` gives 3, and a bare /local
// gives 1. Type blocks and strings among the locals are not counted. The search begins at start,
// an index from the spec's head. Without /local at or after it the answer is 0, or -1 when
// required is set, which tells "none" apart from a count.
int32_t count_locals(Node spec_node_, int32_t start, bool required) {
    Cell spec = block_of(spec_node_);
    const uint32_t sym_local = canonical("local");
    int32_t len = block::rs_length(spec);
    int32_t count = 0;
    bool found = false;
    for (int32_t i = start; i < len; ++i) {
        const Cell& c = *block::rs_abs_at(spec, i);
        if (!found) {
            if (is(c, Type::refinement) && symbol::resolve(word_symbol(c)) == sym_local) {
                found = true;
                count = 1;
            }
        } else if (is(c, Type::word)) {
            ++count;
        }
    }
    if (!found) return required ? -1 : 0;
    return count;
}

namespace {

// Only cells of type word can match, which is why collect_words turns the other word kinds in the
// ignore list into plain words before the walk.
bool in_list(const Cell& list, uint32_t symbol) {
    uint32_t s = symbol::resolve(symbol);
    int32_t len = block::rs_length(list);
    for (int32_t i = 0; i < len; ++i) {
        const Cell& c = *block::rs_abs_at(list, int32_t(series_index(list)) + i);
        if (is(c, Type::word) && symbol::resolve(word_symbol(c)) == s) return true;
    }
    return false;
}

// result gathers the new locals in order of first appearance. ignore holds every name that must
// not be gathered: the words of the spec and those already found. The two cells are rooted by
// collect_words, not here.
struct Collector {
    Cell result, ignore;
    uint32_t sym_foreach, sym_remove_each, sym_repeat;

    void collect(const Cell& word) {
        if (in_list(ignore, word_symbol(word))) return;
        // The word goes into both lists, so a second `x:` in the body stops at the ignore test.
        // The copy is changed to a plain word without its newline mark, because it will stand in
        // the spec after /local; the body's own cell stays as it was.
        Cell w = word;
        set_type(w, Type::word);
        clear_newline(w);
        block::rs_append(result, w);
        block::rs_append(ignore, w);
    }
    // Handles both forms of a loop's target: `repeat i 10` gives i, and `foreach [a b] list` gives
    // a and b. Other types, such as a literal value, give nothing.
    void collect_loop_word(const Cell& v) {
        Type t = type_of(v);
        if (t == Type::word || t == Type::set_word || t == Type::lit_word || t == Type::get_word) {
            collect(v);
        } else if (t == Type::block) {
            for (const Cell& c : cells_from_head(v)) {
                Type ct = type_of(c);
                if (ct == Type::word || ct == Type::get_word || ct == Type::lit_word) collect(c);
            }
        }
    }
    std::vector<Node> walked;  // a block met again (a cycle) is not walked twice

    void walk(const Cell& body_in) {
        // Blocks are told apart by their series node alone, so a series reached again through
        // another cell is not walked twice.
        for (Node n : walked)
            if (n == series_node(body_in)) return;
        walked.push_back(series_node(body_in));
        Cell body = body_in;
        collector::Root keep(body);
        // collect appends to blocks and may allocate during the loop, so the walk reads copied
        // cells, while the root on body keeps the series they refer to alive.
        std::vector<Cell> v = cells_from_head(body);
        for (size_t i = 0; i < v.size(); ++i) {
            Type t = type_of(v[i]);
            if (t == Type::set_word) {
                collect(v[i]);
            } else if (t == Type::word) {
                uint32_t s = symbol::resolve(word_symbol(v[i]));
                // Loop words are recognised by symbol alone, not by the value they hold. The
                // target is not skipped afterwards: when it is a block, the loop goes on to walk
                // it like any other. Paths are not looked into, so `obj/x: 1` adds no local.
                if ((s == sym_foreach || s == sym_remove_each || s == sym_repeat) && i + 1 < v.size())
                    collect_loop_word(v[i + 1]);
            } else if (t == Type::block || t == Type::paren) {
                Cell inner = v[i];
                collector::Root keep_inner(inner);
                walk(inner);
            }
        }
    }
};

}  // namespace

// Changes spec in place and returns the words it added. With spec `[a /extern b]` and body `[x: a
// b: 2 y: 3]`, the ignore list becomes a, extern, b; the spec is cut to `[a]`; the walk finds x
// and y; and the spec ends as `[a /local x y]`.
Cell collect_words(const Cell& spec_in, const Cell& body_in) {
    Cell spec = spec_in, body = body_in;
    collector::Root keep_spec(spec), keep_body(body);
    Collector c{};
    // Rooted while still zeroed, so the two blocks made next are reachable as soon as they are
    // stored.
    collector::Root keep_result(c.result), keep_ignore(c.ignore);
    block::make_at(c.result, 8);
    // Cloned before /extern is cut from the spec, so the extern words stay in the ignore list and
    // are not made local.
    c.ignore = block::clone(spec, false, false);
    c.sym_foreach = canonical("foreach");
    c.sym_remove_each = canonical("remove-each");
    c.sym_repeat = canonical("repeat");
    const uint32_t sym_local = canonical("local"), sym_extern = canonical("extern");

    std::vector<Cell> v = cells_from_head(spec);
    int32_t head = int32_t(series_index(spec));
    bool has_extern = false;
    for (size_t i = 0; i < v.size(); ++i) {
        if (!is(v[i], Type::refinement) || symbol::resolve(word_symbol(v[i])) != sym_extern) continue;
        has_extern = true;
        size_t k = i + 1;
        while (k < v.size() && is(v[k], Type::word)) ++k;
        if (k < v.size() && is(v[k], Type::refinement) && symbol::resolve(word_symbol(v[k])) == sym_local) {
            // Locals declared after the extern words would be lost in the cut, so they are saved
            // in result first and put back behind a new /local later. They are in the ignore list
            // too, so the walk does not add them again: `[a /extern b /local c]` becomes `[a
            // /local c]` plus what the body sets.
            for (++k; k < v.size() && is(v[k], Type::word); ++k) block::rs_append(c.result, v[k]);
        }
        // The cut takes an index from the series head, hence head + i. Everything from /extern
        // onward goes.
        block::rs_truncate(spec, head + int32_t(i));
        break;
    }

    int32_t len = block::rs_length(c.ignore);
    for (int32_t i = 0; i < len; ++i) {
        Cell* e = block::rs_abs_at(c.ignore, i);
        Type t = type_of(*e);
        if (t == Type::set_word || t == Type::lit_word || t == Type::get_word || t == Type::refinement) {
            set_type(*e, Type::word);
        } else if (t != Type::word && t != Type::block && t != Type::string && has_extern) {
            // The cell is copied out first, so the error does not hold a pointer into the block.
            Cell bad = *e;
            errors::fire(error::ids::bad_func_extern, &bad);
        }
    }

    c.walk(body);

    if (block::rs_length(c.result) > 0) {
        bool has_local = false;
        // A spec that still has /local takes the new words at its end; a second /local would be
        // refused by validate_spec as a duplicate.
        for (const Cell& s : cells_from_head(spec))
            if (is(s, Type::refinement) && symbol::resolve(word_symbol(s)) == sym_local) has_local = true;
        if (!has_local) {
            // Context 0 and index -1 make the refinement unbound.
            Cell local = make_cell(Type::refinement, 0, symbol::make("local"), uint32_t(-1));
            block::rs_append(spec, local);
        }
        // The word `local` never becomes a local of its own.
        int32_t kept = 0, len = block::rs_length(c.result);
        // kept never runs ahead of i, so the list is squeezed in place without overwriting a cell
        // that is still to be read.
        for (int32_t i = 0; i < len; ++i) {
            Cell w = *block::rs_abs_at(c.result, i);
            if (symbol::resolve(word_symbol(w)) != sym_local) *block::rs_abs_at(c.result, kept++) = w;
        }
        block::rs_truncate(c.result, kept);
        block::rs_append_block(spec, c.result);
    }
    // The roots end with this call; a caller that goes on to allocate must root the returned
    // block.
    return c.result;
}

// Works in two modes. With context 0 it makes the locals from the spec, then deep-copies the body
// and binds the copy to them. With a context given it stores the body as it is, so the caller must
// already have copied and bound it. A zero code or owner leaves its slot unset.
Cell push(const Cell& spec_in, const Cell& body_in, Node context, int32_t code, Node owner, uint32_t flags) {
    Cell spec = spec_in, body = body_in;
    collector::Root keep_spec(spec), keep_body(body);
    // The function cell stores only the spec's node, and block_of later reads it from index 0. A
    // spec that starts further in is therefore cloned, so that skipped cells do not reappear.
    if (series_index(spec) != 0) spec = block::clone(spec, false, false);
    block::rs_head(spec);
    if (is(body, Type::block)) block::rs_head(body);

    Node more = make_more(more::size);
    collector::NodeRoot keep_more(more);
    bool made_here = context == 0;
    if (made_here) context = context::make_from_spec(spec, true, false, context::Kind::locals);
    collector::NodeRoot keep_ctx(context, collector::NodeRoot::As::context);

    Cell fn = make_cell(Type::function, context, series_node(spec), more);
    fn.header |= flags;
    collector::Root keep_fn(fn);
    // The context points back to its function. The header flags are set before this, so the cell
    // stored here carries them too.
    context::owner(context) = fn;

    Cell copy = body;  // given a context, the body is a copy bound to it already
    collector::Root keep_copy(copy);
    if (made_here) copy = is(body, Type::block) ? block::clone(body, true, true) : none_cell();
    // The raw pointer is taken after the clone, because the clone allocates.
    Cell* m = memory::buffer(more)->cells();
    m[more::body] = copy;
    if (code) m[more::code] = integer_cell(code);
    if (owner) m[more::owner] = integer_cell(int32_t(owner));
    // copy and the cell stored in `more` refer to the same series, so binding after the store
    // reaches the stored body as well.
    if (made_here && is(copy, Type::block)) context::bind(copy, context, false);
    return fn;
}

// Takes a block holding spec and body, as in `[[a] [a + 1]]`; cells after the second are ignored.
// Shape errors report the whole outer block. The spec is validated before push, so a bad one
// leaves nothing half made, and the result replaces args[0].
void make(actions::Args args, Type) {
    Cell value = args[1];
    if (!is(value, Type::block) || block::rs_length(value) < 2) bad_def(value);
    Cell spec = block::rs_head(value)[0];
    Cell body = block::rs_head(value)[1];
    if (!is(spec, Type::block) || !is(body, Type::block)) bad_def(value);
    collector::Root keep_spec(spec), keep_body(body);
    uint32_t flags = validate_spec(spec);
    args[0] = push(spec, body, 0, 0, 0, flags);
}

void reflect(actions::Args args, uint32_t field_symbol) {
    Cell f = object::made_copy(args[0]);  // its spec, body and locals are its own from here on
    collector::Root keep(f);
    uint32_t field = symbol::resolve(field_symbol);
    if (field == canonical("spec")) {
        // The spec is handed out without a clone, unlike the body and the words.
        args[0] = block_of(spec_node(f));
    } else if (field == canonical("body")) {
        object::own_body(more_node(f));  // its words read back bound as the copy's
        Cell body = *more_at(f, more::body);
        // A deep clone, so changing the result does not reach the function. A body that is not a
        // block is returned as it is.
        args[0] = is(body, Type::block) ? block::clone(body, true, true) : body;
    } else if (field == canonical("words")) {
        Node ctx = context_node(f);
        Cell words = block::clone(block_of(context::words(ctx)), false, false);
        int32_t len = block::rs_length(words);
        for (int32_t i = 0; i < len; ++i) {
            Cell* w = block::rs_abs_at(words, i);
            // Each word is bound to the function's context by position: the word at i refers to
            // slot i. This needs the cloned list to keep the order of context::words.
            w->w1 = ctx;
            w->w3 = uint32_t(i);
        }
        args[0] = words;
    } else {
        errors::fire(errors::id::not_done);
    }
}

int32_t form(const Cell&, Node buffer, bool, int32_t budget) {
    return mold::append(buffer, "?function?", budget);
}

namespace detail {
// Writes lead, spec, a space and body, giving text such as `func [a] [a + 1]`. Each step returns
// the budget left for the next one. Molding may allocate, so the function, spec and body are each
// held by a root.
int32_t mold_callable(const char* lead, const Cell& value, Node buffer, actions::MoldFlags flags,
                      bool part, int32_t budget, int32_t indent) {
    Cell f = value;
    collector::Root keep(f);
    actions::MoldFlags inner = flags;
    // Cleared so that spec and body keep their brackets even when the caller asked for `only`;
    // without them the two would run together.
    inner.only = false;
    budget = mold::append(buffer, lead, budget);
    Cell spec = block_of(spec_node(f));
    collector::Root keep_spec(spec);
    budget = mold::mold_value(spec, buffer, inner, part, budget, indent);
    Cell body = *more_at(f, more::body);
    collector::Root keep_body(body);
    budget = mold::append(buffer, " ", budget);
    return mold::mold_value(body, buffer, inner, part, budget, indent);
}

// Compares identity keys, not contents: routines are equal only when they share one `more` buffer,
// while functions go by hashtable::function_key. The order is good for sorting but says nothing
// about the code inside. Different types, or an operator other than equality or sorting, give -2
// instead of an order.
int32_t compare_nodes(const Cell& a, const Cell& b, int32_t op) {
    if (type_of(a) != type_of(b) || !logic::equality_or_sort(op)) return -2;
    bool functions = is(a, Type::function);
    int64_t x = functions ? int64_t(hashtable::function_key(a)) : int64_t(more_node(a));
    int64_t y = functions ? int64_t(hashtable::function_key(b)) : int64_t(more_node(b));
    return x < y ? -1 : x > y ? 1 : 0;
}

// The three fields follow the order used by make_cell in both push functions: context, spec,
// `more`. A zero field is skipped. Routines share this marker, so a change of layout must be made
// for both types.
void mark_function_cell(Cell& c) {
    if (c.w1) collector::mark_context(c.w1);
    if (c.w2) collector::mark_series(c.w2);
    if (c.w3) mark_more(c.w3);
}
}  // namespace detail
using detail::compare_nodes;
using detail::mark_function_cell;
using detail::mold_callable;

int32_t mold(const Cell& value, Node buffer, actions::MoldFlags flags, bool part, int32_t budget,
             int32_t indent) {
    return mold_callable("func ", value, buffer, flags, part, budget, indent);
}

int32_t compare(const Cell& a, const Cell& b, int32_t op) { return compare_nodes(a, b, op); }

void init() {
    actions::Row f;
    f.make = make;
    f.reflect = reflect;
    f.form = form;
    f.mold = mold;
    f.compare = compare;
    datatype::register_type(Type::function, Type::context, "function!", f);
    collector::set_cell_marker(Type::function, mark_function_cell);
    // Needed besides the cell marker: this one starts from a `more` buffer alone, with no function
    // cell at hand.
    collector::set_more_marker(mark_more_cells);
}

}  // namespace zan::function

namespace zan::routine {

using function::more_node;
using function::spec_node;
namespace more = function::more;
namespace attr = function::attr;

namespace {
Cell block_of(Node n) { return series_cell(Type::block, n, 0); }
}  // namespace

// Unlike function::push, this always makes its own context, stores the body without copying or
// binding it, and writes code and extra even when they are zero. extra takes the slot that
// functions use for owner.
Cell push(const Cell& spec_in, const Cell& body_in, int32_t code, int32_t extra, bool flag) {
    Cell spec = spec_in, body = body_in;
    collector::Root keep_spec(spec), keep_body(body);
    if (series_index(spec) != 0) spec = block::clone(spec, false, false);
    Node context = context::make_from_spec(spec, true, false, context::Kind::locals);
    collector::NodeRoot keep_ctx(context, collector::NodeRoot::As::context);
    Node more = function::make_more(more::size);
    Cell* m = memory::buffer(more)->cells();
    m[more::body] = is(body, Type::block) ? body : none_cell();
    m[more::code] = integer_cell(code);
    m[more::owner] = integer_cell(extra);
    Cell r = make_cell(Type::routine, context, series_node(spec), more);
    if (flag) r.header |= attr::routine_flag;
    // Done before the cell is stored as the context's owner, so that stored cell also holds the
    // arity.
    set_arity(r);
    context::owner(context) = r;
    return r;
}

// Counts the plain words at the top level of the spec: `[a [integer!] b [string!]]` gives 2, as
// type blocks are single cells that are passed over.
void set_arity(Cell& routine) {
    Cell spec = block_of(spec_node(routine));
    uint32_t n = 0;
    int32_t len = block::rs_length(spec);
    for (int32_t i = 0; i < len; ++i)
        if (is(*block::rs_abs_at(spec, i), Type::word)) ++n;
    // The old count is cleared first, so the call can be repeated. The final mask keeps a large
    // count from spilling into the neighbouring header bits.
    routine.header = (routine.header & ~attr::arity_mask) | ((n << attr::arity_shift) & attr::arity_mask);
}

int32_t form(const Cell&, Node buffer, bool, int32_t budget) {
    return mold::append(buffer, "?routine?", budget);
}

int32_t mold(const Cell& value, Node buffer, actions::MoldFlags flags, bool part, int32_t budget,
             int32_t indent) {
    return function::detail::mold_callable("routine ", value, buffer, flags, part, budget, indent);
}

int32_t compare(const Cell& a, const Cell& b, int32_t op) {
    return function::detail::compare_nodes(a, b, op);
}

// Routines come only with the boot image, bound to their C++ code: a script
// cannot make one, as `routine` cannot.
void make(actions::Args, Type) {
    // The lookup runs once, on the first call. The error raised is the entry two places after
    // "routines" in its category, so the catalog must keep that distance.
    static const int id = error::catalog::find_id(int(errors::Category::internal), "routines");
    errors::fire(errors::Id{errors::Category::internal, uint8_t(id + 2)});
}

void init() {
    actions::Row r;
    r.make = make;
    // Takes reflect from the parent type given to register_type below, function!, which works
    // because both cell types share one layout.
    r.reflect = actions::SlotValue<actions::Fn_reflect>::inherited();
    r.form = form;
    r.mold = mold;
    r.compare = compare;
    datatype::register_type(Type::routine, Type::function, "routine!", r);
    collector::set_cell_marker(Type::routine, function::detail::mark_function_cell);
}

}  // namespace zan::routine
