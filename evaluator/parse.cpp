// The parse dialect engine: the engine's stacks, its frames and the loop that
// fetches and completes rules (parse_engine.h); the entry points of parse.h.
#include "evaluator/parse.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/series.h"
#include "datatypes/symbol.h"
#include "evaluator/parse_engine.h"
#include "evaluator/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"

namespace zan::parse {

namespace detail {

// Both hooks that fire_event uses may be empty: without call_callback a traced parse runs on as if
// the callback had agreed, and without word_of the event name goes out as a plain word cell.
Hooks g_hooks;

namespace {

// The order must match Kw, because init maps kw_names[k] to Kw(k). Slot 0 stays empty for kw_no,
// so init starts at 1 and runs through kw_bar, the last entry.
constexpr const char* kw_names[] = {
    "",     "after", "ahead",  "any",    "break",  "case", "change", "collect", "copy",
    "end",  "fail",  "if",     "insert", "into",   "keep", "none",   "not",     "only",
    "opt",  "pick",  "quote",  "reject", "remove", "set",  "skip",   "some",    "thru",
    "to",   "while", "|",
};
std::unordered_map<uint32_t, Kw> g_keywords;  // canonical symbol -> keyword
// Indexed by Event, so the order here must follow that enum; init turns each name into a symbol
// once and fire_event only looks the symbol up.
constexpr const char* event_names[] = {"push", "pop", "fetch", "match", "iterate", "paren", "end"};
uint32_t g_event_symbols[ev_count];

// Registered with the collector by init. The two stacks are held by bare node globals, so this
// marking is what keeps them and the cells on them alive between pushes; both are null until init
// has made them.
void mark_stacks() {
    if (g_rules) collector::mark_series(g_rules);
    if (g_inputs) collector::mark_series(g_inputs);
}

// Keyword of each symbol id met so far: 0 not looked up yet, 1 none, else
// the keyword + 1. Rules fetch words all the time; this spares the lookup.
inline constexpr std::vector<uint8_t>& g_keyword_cache = interp::state.parse_keywords;

}  // namespace

// The cache is indexed by the word's own symbol id, while the map is asked for the canonical one,
// so each spelling of a keyword gets its own slot but the same answer. For example any is Kw 3 and
// is stored as 4.
Kw keyword_of(const Cell& word) {
    uint32_t sym = word_symbol(word);
    if (sym < g_keyword_cache.size() && g_keyword_cache[sym]) return Kw(g_keyword_cache[sym] - 1);
    auto it = g_keywords.find(symbol::resolve(sym));
    Kw kw = it == g_keywords.end() ? kw_no : it->second;
    // Grows past the id with 256 slots to spare; the new slots are 0, which reads as not looked up
    // yet.
    if (sym >= g_keyword_cache.size()) g_keyword_cache.resize(sym + 256, 0);
    g_keyword_cache[sym] = uint8_t(kw + 1);
    return kw;
}

// Copies the cell straight into the buffer while there is room and goes through the block append
// only when the stack must grow. stack_limit counts cells, over all nested parses, since they
// share the stacks.
void push_cell(Node n, const Cell& value) {
    memory::Series* b = memory::buffer(n);
    if (cells_in(b) >= stack_limit) errors::fire(id::stack);
    if (b->tail + sizeof(Cell) <= b->capacity) {
        std::memcpy(b->data() + b->tail, &value, sizeof(Cell));
        b->tail += uint32_t(sizeof(Cell));
        return;
    }
    // value may refer to a cell inside the stack that is about to grow, so it is copied and rooted
    // before the append can allocate.
    Cell v = value;
    collector::Root keep(v);
    Cell stack = series_cell(Type::block, n);
    block::rs_append(stack, v);
}

// --- events --------------------------------------------------------------------------------

bool Engine::fire_event(Event e, bool m) {
    // The callback sees a copy of this parse's frames: a script that
    // changed the stack itself would leave the engine on broken frames.
    Cell frames = series::copy_range(series_cell(Type::block, g_rules), int32_t(mark.rules),
                                     int32_t(used(g_rules) - mark.rules));
    collector::Root r0(frames);
    Cell word = g_hooks.word_of ? g_hooks.word_of(g_event_symbols[e])
                                : make_cell(Type::word, 0, g_event_symbols[e], uint32_t(-1));
    Cell args[5] = {word, logic_cell(m),
                    rule, in, frames};
    // The cells handed to the callback, and the callback itself, stay rooted while script code
    // runs and may allocate.
    collector::Root r1(args[2]), r2(args[3]), r3(args[4]), r4(cb);
    if (!g_hooks.call_callback || g_hooks.call_callback(cb, args)) return true;
    stopped = true;
    st = St::done;
    return false;
}

// --- frames --------------------------------------------------------------------------------

void Engine::push_block(const Cell& sub) {
    // Enters a block rule. Its frame is three cells, from the bottom: the parent rule, the block,
    // and a triple of level, input position and tail at entry. complete_in_block and block_end
    // rewind to that position, and guard_recursion compares the whole triple.
    guard_recursion(sub);
    // Room for the whole frame is checked first, so the limit cannot strike with half a frame
    // pushed.
    if (used(g_rules) + 3 > stack_limit) errors::fire(id::stack);
    Cell s = sub;
    collector::Root keep(s);
    push_cell(g_rules, rule);
    push_cell(g_rules, s);
    push_cell(g_rules, triple(level, pos(), tail()));
    rule = s;
    // When the callback stops the parse, fire_event has already set st to done; returning here
    // keeps it from being overwritten.
    if (!event(ev_push, true)) return;
    st = St::fetch;
}

// Fires an error when the same block, at the same index, is already open at the same level,
// position and tail: it would enter itself forever. With r: [r] the second entry finds the first
// one's triple unchanged. A recursive rule that has consumed or removed something since then
// passes.
void Engine::guard_recursion(const Cell& sub) {
    uint32_t i = used(g_rules), idx = pos(), len = tail();
    while (i > mark.rules) {
        Cell* top = cell_at(g_rules, i - 1);
        // The top cell tells the frame kind: a triple ends a block frame, always three cells,
        // while a keyword frame ends in a pair whose flags hold its size above the low 8 bits.
        if (is(*top, Type::triple)) {
            Cell* blk = top - 1;
            if (series_node(*blk) == series_node(sub) && blk->w1 == sub.w1 &&
                top->w1 == level && top->w2 == idx && top->w3 == len) {
                Cell b = sub;
                errors::fire(id::infinite, &b);
            }
            i -= 3;
        } else {
            i -= uint32_t(flags_of(*top) >> 8);
        }
    }
}

// Pushes a keyword frame: the extras, then min, max and round, then rule index, input position and
// tail at the start, then position and tail of the current round, then the pair of code and flags.
// The size sits above bit 8, so flag must fit in the low byte; with two extras the size is 6 and
// the flags are 0x600 plus flag.
void Engine::push_keyword(int32_t code, int32_t min, int32_t max, uint32_t rule_pos,
                          std::initializer_list<Cell> extras, int32_t flag) {
    uint32_t size = 4 + uint32_t(extras.size());
    if (used(g_rules) + size > stack_limit) errors::fire(id::stack);
    for (const Cell& e : extras) push_cell(g_rules, e);
    uint32_t i = pos(), t = tail();
    // The round count starts at 1 because the first round is about to run; complete_repeat
    // therefore takes count - 1 as the rounds finished when one fails.
    push_cell(g_rules, triple(uint32_t(min), uint32_t(max), 1));
    push_cell(g_rules, triple(rule_pos, i, t));
    push_cell(g_rules, triple(i, t, 0));
    push_cell(g_rules, pair(code, flag | int32_t(size << 8)));
    if (!event(ev_push, true)) return;
    st = St::fetch;
}

// Walks down this parse's frames to the innermost collect and returns its lowest cell, the first
// of its extras, or null when no collect is open. The pointer goes into the stack's buffer, so it
// must not be kept across a push that may grow the stack.
Cell* Engine::collect_block() {
    uint32_t i = used(g_rules);
    while (i > mark.rules) {
        Cell* top = cell_at(g_rules, i - 1);
        if (is(*top, Type::triple)) {
            i -= 3;
            continue;
        }
        uint32_t size = uint32_t(flags_of(*top) >> 8);
        if (code_of(*top) == c_collect) return cell_at(g_rules, i - size);
        i -= size;
    }
    return nullptr;
}

// --- fetching ------------------------------------------------------------------------------

void Engine::need_rule(const Cell& word) {
    // Only looks ahead: a rule must follow before the block's end or a bar, and the rule index
    // stays where it is.
    if (rule_end()) errors::fire(id::end, &word);
    Cell v = next_value();
    if (is(v, Type::word) && keyword_of(v) == kw_bar) errors::fire(id::end, &word);
}

Cell Engine::need_word(const Cell& kw) {
    if (rule_end()) errors::fire(id::end, &kw);
    Cell w = next_value();
    if (!is(w, Type::word)) errors::fire(id::rule, &kw);
    rule.w1++;
    return w;
}

// Gives the next value, with a plain word replaced by what it holds, or false for a keyword. It
// does not step past the value; the caller does that once it decides to use it.
bool Engine::simple_next(Cell& out) {
    Cell v = next_value();
    if (is(v, Type::word)) {
        if (keyword_of(v) != kw_no) return false;
        v = get(v);
    }
    out = v;
    return true;
}

void Engine::fetch() {
    if (rule_end()) {
        // A keyword frame on top still waits for its rule: a paren or the
        // callback cut the rule block under it.
        if (!is(*top_cell(g_rules), Type::triple)) {
            Cell r = rule;
            errors::fire(id::end, &r);
        }
        // Running off the end means every rule since the last alternative began has matched, so
        // the block matches; an empty block matches too.
        match = true;
        st = St::block_end;
        return;
    }
    if (!event(ev_fetch, true)) return;
    Cell v = next_value();
    // Stepped past before the rule runs, so that a frame pushed for it saves a parent index that
    // already points at the next rule.
    rule.w1++;
    switch (type_of(v)) {
        case Type::word: {
            Kw kw = keyword_of(v);
            if (kw != kw_no) return keyword(kw, v);
            tmp = get(v);
            Cell val = tmp;
            return value_rule(val, v);
        }
        case Type::set_word:
            pos();
            set(v, in);
            match = true;
            st = St::complete;
            return;
        case Type::get_word: {
            Cell val = get(v);
            // A get-word may only move the position within the series being parsed; another
            // series, or a value that is no series, is an error.
            if (!series::is_series(type_of(val)) || series_node(val) != series_node(in))
                errors::fire(id::invalid_ref);
            // The saved position may lie past the end if the input has shrunk since: index 9 with
            // a tail of 5 becomes 5.
            in.w1 = std::min(series_index(val), tail());
            match = true;
            st = St::complete;
            return;
        }
        case Type::paren:
            // The result of the paren is dropped and the rule counts as matched whatever it is.
            eval(v);
            match = true;
            // Set before the event, since a callback that stops the parse sets st to done and that
            // must be the last write.
            st = St::complete;
            event(ev_paren, true);
            return;
        default:
            return value_rule(v, v);
    }
}

// Runs a value as a rule, after any word has been looked up. source is the value as written in the
// rule block, which repetition names in its errors.
void Engine::value_rule(const Cell& v, const Cell& source) {
    switch (type_of(v)) {
        case Type::block: return push_block(v);
        case Type::integer: return repetition(v, source);
        case Type::datatype:
        case Type::typeset: {
            // A negative answer means no match; otherwise it is how far to move the input
            // position.
            int32_t n = match_type(v);
            if (n >= 0) in.w1 = pos() + uint32_t(n);
            match = n >= 0;
            st = St::complete;
            event(ev_match, match);
            return;
        }
        default: return literal(v);
    }
}

// A count alone sets both bounds, so 3 rule means exactly three rounds and 2 4 rule means two to
// four. The second number may come from a word, but a keyword there begins the rule and is not
// looked up.
void Engine::repetition(const Cell& first, const Cell& source) {
    int32_t min = int_of(first), max = min;
    if (!rule_end()) {
        Cell second = next_value();
        if (is(second, Type::word) && keyword_of(second) == kw_no) {
            Cell val = get(second);
            if (is(val, Type::integer)) second = val;
        }
        if (is(second, Type::integer)) {
            max = int_of(second);
            rule.w1++;
        }
    }
    // A range such as 4 2 is rejected here, which lets the code after it rely on min being no
    // greater than max.
    if (min < 0 || max < 0 || max < min) errors::fire(id::rule, &source);
    need_rule(source);
    start_repeat(c_repeat, min, max);
}

// A negative max means no upper bound, as complete_repeat reads it. The rule index must be at the
// repeated rule on entry.
void Engine::start_repeat(int32_t code, int32_t min, int32_t max) {
    if (max == 0) {
        // Zero times: the rule is passed over, its parens and changes unrun.
        rule.w1 = rule_after(rule.w1);
        match = true;
        st = St::complete;
        return;
    }
    Cell v;
    if (code != c_while && simple_next(v) && direct_value(v)) {
        rule.w1++;
        return direct_repeat(v, min, max);
    }
    // The index of the repeated rule goes into the frame so that complete_repeat can set the rule
    // back to it for each round.
    push_keyword(code, min, max, rule.w1);
}

// Finds the index just past one whole rule without running it, keeping a stack of what is still
// owed. For copy x some "a", copy owes a value and a rule, x pays the value, some owes a rule and
// "a" pays it, so the answer is four past the start. Words are looked up only to see whether they
// hold a count.
uint32_t Engine::rule_after(uint32_t at) {
    // What is still to pass over, the next on top: a rule, or one value (the
    // word after copy, set or case; the value quote, if, insert and change take).
    enum Item : uint8_t { a_rule, a_value };
    std::vector<Item> todo{a_rule};
    uint32_t n = rule_tail();
    auto value_at = [&](uint32_t i) {
        if (i >= n) {
            Cell last = rule_value(n - 1);  // the keyword or count left wanting
            errors::fire(id::end, &last);
        }
        return rule_value(i);
    };
    auto word_is = [&](uint32_t i, std::initializer_list<Kw> kws) {
        if (i >= n || !is(rule_value(i), Type::word)) return false;
        Kw k = keyword_of(rule_value(i));
        return std::find(kws.begin(), kws.end(), k) != kws.end();
    };
    auto count_at = [&](uint32_t i) {
        if (i >= n) return false;
        Cell v = rule_value(i);
        if (is(v, Type::word) && keyword_of(v) == kw_no) v = get(v);
        return is(v, Type::integer);
    };
    while (!todo.empty()) {
        Item item = todo.back();
        todo.pop_back();
        Cell v = value_at(at++);
        // Passed over whatever it is, so in quote some the second word is not taken as a keyword
        // that wants a rule.
        if (item == a_value) continue;
        // Tested before the word check, so a word holding an integer counts as a number. In 2 4
        // "a" both numbers are stepped over here and only "a" is still owed.
        if (count_at(at - 1)) {  // a count or a range, then its rule
            if (count_at(at)) at++;
            todo.push_back(a_rule);
            continue;
        }
        if (!is(v, Type::word)) continue;
        switch (keyword_of(v)) {
            case kw_any: case kw_some: case kw_opt: case kw_while: case kw_not: case kw_ahead:
            case kw_to: case kw_thru: case kw_into: case kw_remove:
                todo.push_back(a_rule);
                break;
            case kw_copy: case kw_set: case kw_case:
                todo.push_back(a_rule);
                // Pushed last to be taken first: the word comes before the rule in the block.
                // change below pushes them the other way round, since its rule precedes its value.
                todo.push_back(a_value);
                break;
            case kw_quote: case kw_if: todo.push_back(a_value); break;
            case kw_keep:
                at += word_is(at, {kw_pick});
                todo.push_back(a_rule);
                break;
            case kw_collect:
                // Steps over two values, the option word and the word it applies to, as in collect
                // set x rule.
                if (word_is(at, {kw_set, kw_into, kw_after})) at += 2;
                todo.push_back(a_rule);
                break;
            case kw_insert: {
                at += word_is(at, {kw_only});
                uint32_t ignored;
                if (at < n && position_of(rule_value(at), ignored)) at++;
                todo.push_back(a_value);
                break;
            }
            case kw_change:
                at += word_is(at, {kw_only});
                todo.push_back(a_value);
                todo.push_back(a_rule);
                break;
            case kw_bar: errors::fire(id::end, &v);
            case kw_after: case kw_only: case kw_pick: errors::fire(id::rule, &v);
            default: break;
        }
    }
    return at;
}

// --- completing ----------------------------------------------------------------------------

void Engine::complete() {
    // Passes the result of a finished rule, in match, to the frame on top: an enclosing block goes
    // on or tries an alternative, a keyword frame ends or starts another round.
    Cell* top = top_cell(g_rules);
    if (is(*top, Type::triple)) return complete_in_block();
    int32_t code = code_of(*top);
    bool repeating = code == c_repeat || code == c_while;
    // These two states mean that a block has just been left by break or reject. Only a repeat
    // directly above that block may act on them; under another keyword they are dropped and match
    // alone carries the result.
    if (pending == Pending::broke_block || pending == Pending::rejected_block) {
        if (!repeating) pending = Pending::none;
    }
    switch (code) {
        case c_repeat:
        case c_while: return complete_repeat(code);
        case c_to:
        case c_thru: return complete_to(code == c_thru);
        default: return complete_keyword(code);
    }
}

void Engine::complete_in_block() {
    if (pending == Pending::broke_block || pending == Pending::rejected_block) pending = Pending::none;
    if (pending == Pending::break_ || pending == Pending::reject) {
        // break makes the block match and reject makes it fail. The new pending value outlives
        // block_end, so a repeat right above ends as well.
        match = pending == Pending::break_;
        pending = match ? Pending::broke_block : Pending::rejected_block;
        st = St::block_end;
        return;
    }
    if (match) {
        st = St::fetch;
        return;
    }
    // the alternative failed: resume after the next |, from the block's start
    uint32_t n = rule_tail();
    // Looks at the values of this block only; a nested block is one value, so its bars are not
    // seen.
    for (uint32_t j = rule.w1; j < n; j++) {
        Cell v = rule_value(j);
        if (is(v, Type::word) && keyword_of(v) == kw_bar) {
            if (j + 1 >= n) errors::fire(id::end, &v);
            rule.w1 = j + 1;
            // Each alternative starts from the position at which the block was entered, undoing
            // what the failed one consumed.
            in.w1 = top_cell(g_rules)->w2;
            st = St::fetch;
            return;
        }
    }
    // No alternative is left, so match is still false and block_end puts the input back.
    st = St::block_end;
}

void Engine::block_end() {
    Cell* top = top_cell(g_rules);
    uint32_t start = top->w2;
    if (!match) in.w1 = start;
    // The parent rule is the lowest cell of the frame and has to be copied out before the frame is
    // dropped.
    Cell parent = *top_cell(g_rules, 2);
    // True when the frame being closed is the first one this parse pushed; older frames below the
    // mark belong to an outer parse.
    bool last = used(g_rules) - 3 == mark.rules;
    drop_cells(g_rules, 3);
    if (last) {
        st = St::done;
        event(ev_pop, match);
        return;
    }
    rule = parent;
    st = St::complete;
    event(ev_pop, match);
}

void Engine::complete_repeat(int32_t code) {
    Cell counts = *kf(3), start = *kf(2), iter = *kf(1);
    int32_t min = int32_t(counts.w1), max = int32_t(counts.w2), count = int32_t(counts.w3);
    uint32_t i = pos();
    // Removing input without moving is progress too: in any remove "a" the position stays put
    // while the tail shrinks.
    bool progress = i != iter.w1 || tail() < iter.w2;
    bool result;
    if (pending != Pending::none) {
        result = pending == Pending::break_ || pending == Pending::broke_block;
        // A break or reject is used up here, so it ends this repeat and none further out.
        pending = Pending::none;
    } else if (match && (max < 0 || count < max) && (code == c_while || progress)) {
        // counts and iter are copies, so the new round has to be written to the frame itself.
        Cell* c = kf(3);
        c->w3 = uint32_t(count + 1);
        Cell* it = kf(1);
        it->w1 = i;
        it->w2 = tail();
        rule.w1 = start.w1;
        st = St::fetch;
        event(ev_iterate, true);
        return;
    } else if (match) {
        result = true;  // the maximum reached, or a match that went nowhere
    } else {
        // The round that failed does not count. With 2 4 rule, a failure in round 3 leaves two
        // finished and succeeds, while one in round 2 leaves one and fails.
        result = count - 1 >= min || min == 0;
    }
    // A failed repeat gives back everything, to where its first round began, not just the last
    // round.
    if (!result) in.w1 = start.w2;
    pop_frame(4, result);
}

void Engine::complete_to(bool thru) {
    // Tries the rule at one position after another. With "aab" and the rule "b", positions 0 and 1
    // fail and 2 matches; to then goes back to 2, the start of the match, while thru stays at 3,
    // its end.
    Cell start = *kf(2), iter = *kf(1);
    if (match) {
        if (!thru) in.w1 = iter.w1;
        return pop_frame(4, true);
    }
    uint32_t next = iter.w1 + 1;
    // The position equal to the limit is still tried, so a rule that can match at the very end
    // gets its turn; past it the search fails and the input returns to its start.
    if (next > limit()) {
        in.w1 = start.w2;
        return pop_frame(4, false);
    }
    in.w1 = next;
    Cell* it = kf(1);
    it->w1 = next;
    it->w2 = tail();
    rule.w1 = start.w1;
    st = St::fetch;
}

// --- the loop ------------------------------------------------------------------------------

Cell Engine::run(const Cell& input, const Cell& rules) {
    in = input;
    // The outermost block has no parent, so push_block saves none as the parent rule.
    rule = none_cell();
    collected = none_cell();
    pos();
    push_cell(g_inputs, in);
    push_block(rules);
    if (!stopped) st = St::fetch;
    while (st != St::done) {
        stack::check_native_depth();  // where a halt is noticed
        switch (st) {
            case St::fetch: fetch(); break;
            case St::complete: complete(); break;
            case St::block_end: block_end(); break;
            case St::done: break;
        }
    }
    if (stopped) return logic_cell(false);
    // A match alone is not enough: the rules must also have brought the position to the limit.
    bool ok = match && pos() >= limit();
    event(ev_end, ok);
    if (stopped) return logic_cell(false);
    // A collected block is the result even when ok is false, so with collect the caller cannot
    // tell from it whether the input matched.
    if (is(collected, Type::block)) return collected;
    return logic_cell(ok);
}

}  // namespace detail

using namespace detail;

void set_hooks(const Hooks& hooks) { g_hooks = hooks; }
const Hooks& hooks() { return g_hooks; }

// Runs its body once; engine calls it before every parse, and the test of g_rules makes later
// calls return at once.
void init() {
    if (g_rules) return;
    symbol::make_table();
    collector::register_marker(mark_stacks);
    Cell c;
    block::make_at(c, 100);
    g_rules = series_node(c);
    collector::NodeRoot keep(g_rules);
    block::make_at(c, 8);
    g_inputs = series_node(c);
    // Keyed by the canonical symbol, the same form keyword_of looks up.
    for (int k = 1; k <= int(kw_bar); k++) g_keywords[symbol::resolve(symbol::make(kw_names[k]))] = Kw(k);
    for (int e = 0; e < int(ev_count); e++) g_event_symbols[e] = symbol::make(event_names[e]);
    // Hooks given through set_hooks beforehand are kept if they include eval_paren; otherwise the
    // runtime's own are installed.
    if (!g_hooks.eval_paren) install_runtime_hooks();
}

uint32_t rule_depth() { return g_rules ? used(g_rules) : 0; }
uint32_t input_depth() { return g_inputs ? used(g_inputs) : 0; }

// limit is an index into the input, or -1 for no limit. A callback that is null, none or unset
// leaves tracing off.
Cell engine(const Cell& input, const Cell& rules, bool case_, int32_t limit, const Cell* callback) {
    init();
    Engine e;
    e.case_ = case_;
    e.part = limit;
    if (callback && !is(*callback, Type::none) && !is(*callback, Type::unset)) {
        e.cb = *callback;
        e.tracing = true;
    } else {
        e.cb = none_cell();
    }
    return e.run(input, rules);
}

Cell run(const Cell& input, const Cell& rules, bool case_, const Cell* part, const Cell* callback) {
    Type t = type_of(input);
    if (!(series::is_block_like(t) || series::is_string_like(t) || t == Type::binary))
        errors::fire(id::block, &input);
    if (!is(rules, Type::block)) errors::fire(errors::id::invalid_arg, &rules);
    Cell in = input;
    uint32_t tail = memory::buffer(series_node(in))->length();
    // An index past the tail is treated as the tail, so the parse starts on empty input.
    if (in.w1 > tail) in.w1 = tail;
    int32_t limit = -1;
    if (part) {
        // In 64 bits, so that index plus count cannot wrap. A number counts from the current
        // position: index 2 with a part of 3 ends at 5. A position must be in the same series and
        // of the same type, and its own index is the end.
        int64_t end;
        Type pt = type_of(*part);
        if (pt == Type::integer) {
            end = int64_t(in.w1) + int_of(*part);
        } else if (pt == Type::float_ || pt == Type::percent) {
            end = int64_t(in.w1) + int64_t(float_of(*part));
        } else if (pt == type_of(in) && series_node(*part) == series_node(in)) {
            end = series_index(*part);
        } else {
            series::fire_refine_arg("part", *part);
        }
        // An end at the very start runs no rules: only an empty input matches.
        if (end <= 0) return logic_cell(in.w1 >= tail);
        limit = int32_t(std::min<int64_t>(end, INT32_MAX));
    }
    return engine(in, rules, case_, limit, callback);
}

}  // namespace zan::parse
