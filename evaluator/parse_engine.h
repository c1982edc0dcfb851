// The parse engine's parts shared by its files: parse.cpp (frames, the
// fetch and complete loop), parse_input.cpp (matching values against the input,
// the direct loops over text and bytes, changes to the input series) and
// parse_keywords.cpp (the keywords' handlers). Nothing else includes it.
//
// One loop with an explicit state (fetch the next rule value, complete a
// rule, end a rule block) walks the rules over two block! series shared by
// every running parse:
//
//   input stack  one series value per `into` level; the current input is
//                kept in `in` and saved there while a nested level runs.
//   rule stack   frames, each ending in a cell that tells its kind:
//                block frame (3 cells):
//                  [parent rules at the resume position | none]
//                  [the sub-rule block at its start]
//                  [triple: input level, input index, input length at start]
//                keyword frame (4 cells + extras below them):
//                  [extras...]
//                  [triple: minimum, maximum (-1 none), iteration count]
//                  [triple: rule position, input index, input length at start]
//                  [triple: input index, input length at this iteration, 0]
//                  [pair: keyword code, flag | frame size << 8]
//
// Invariants: a rule that fails leaves the input where that rule began; when
// a rule completes, the rule position stands after it. A parse started from a
// paren inside another parse works above the outer parse's frames and cuts
// both stacks back to where it found them when it ends, also on an error.
// Nothing keeps a buffer address across an allocation or script code: the
// loops over text read the buffer afresh after each.
#pragma once

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <string>

#include "datatypes/series.h"
#include "evaluator/parse.h"
#include "evaluator/state.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"

namespace zan::parse::detail {

extern Hooks g_hooks;
// The two stacks (see interp::State).
inline constexpr Node& g_rules = interp::state.parse_rules;
inline constexpr Node& g_inputs = interp::state.parse_inputs;

// --- keywords ------------------------------------------------------------------

enum Kw : uint8_t {
    kw_no = 0,
    kw_after, kw_ahead, kw_any, kw_break, kw_case, kw_change, kw_collect, kw_copy, kw_end,
    kw_fail, kw_if, kw_insert, kw_into, kw_keep, kw_none, kw_not, kw_only, kw_opt, kw_pick,
    kw_quote, kw_reject, kw_remove, kw_set, kw_skip, kw_some, kw_thru, kw_to, kw_while, kw_bar,
};

enum Event : uint8_t { ev_push, ev_pop, ev_fetch, ev_match, ev_iterate, ev_paren, ev_end, ev_count };

// Keyword codes kept in keyword frames.
enum KeywordCode : int32_t {
    c_repeat = -1, c_to = -2, c_thru = -3, c_copy = -4, c_set = -5, c_not = -6, c_into = -7,
    c_remove = -9, c_while = -11, c_collect = -12, c_keep = -13, c_ahead = -16, c_change = -17,
    c_change_only = -18, c_case = -19,
};

// Collect targets.
enum Target : uint32_t { t_parent = 0, t_set = 1, t_into = 2, t_after = 3 };

Kw keyword_of(const Cell& word);

inline Cell triple(uint32_t a, uint32_t b, uint32_t c) { return make_cell(Type::triple, a, b, c); }
inline Cell pair(int32_t x, int32_t y) { return make_cell(Type::pair, 0, uint32_t(x), uint32_t(y)); }
inline int32_t code_of(const Cell& c) { return int32_t(c.w2); }
inline int32_t flags_of(const Cell& c) { return int32_t(c.w3); }
inline bool is_text(Type t) { return series::is_string_like(t); }

// Raw view of a unit-1/2/4 buffer, absolute indexes from the buffer head.
// Valid until the next allocation.
struct Units {
    const std::byte* p;
    uint32_t unit;
    uint32_t len;
    uint32_t at(uint32_t i) const { return unicode::get_char(p + size_t(i) * unit, unit); }
};
// Units in a buffer: the unit is a power of two, so a shift does it (the
// engine asks for lengths at nearly every step).
inline uint32_t units_in(const memory::Series* b) {
    return (b->tail - b->head) >> std::countr_zero(b->unit());
}
inline uint32_t cells_in(const memory::Series* b) { return (b->tail - b->head) / uint32_t(sizeof(Cell)); }

// --- the stacks ------------------------------------------------------------------------

inline uint32_t used(Node n) { return cells_in(memory::buffer(n)); }
inline Cell* cell_at(Node n, uint32_t i) { return memory::buffer(n)->cells() + i; }
inline Cell* top_cell(Node n, uint32_t k = 0) {
    memory::Series* b = memory::buffer(n);
    return reinterpret_cast<Cell*>(b->data() + b->tail) - 1 - k;
}
void push_cell(Node n, const Cell& value);
inline void drop_cells(Node n, uint32_t k) {
    memory::Series* b = memory::buffer(n);
    b->tail -= k * uint32_t(sizeof(Cell));
}

// Cuts both stacks back to where a parse found them, however it ends.
struct StackMark {
    uint32_t rules, inputs;
    StackMark() : rules(used(g_rules)), inputs(used(g_inputs)) {}
    ~StackMark() {
        if (used(g_rules) > rules) drop_cells(g_rules, used(g_rules) - rules);
        if (used(g_inputs) > inputs) drop_cells(g_inputs, used(g_inputs) - inputs);
    }
};

// --- the engine ---------------------------------------------------------------------------

enum class St : uint8_t { fetch, complete, block_end, done };
enum class Pending : uint8_t { none, break_, reject, broke_block, rejected_block };

struct Engine {
    Cell in;       // the input at its current index
    Cell rule;     // the rule block at the current position
    Cell cb;       // the trace callback, or none
    Cell collected;  // the top-level collect's block, or none
    Cell tmp;      // scratch for values between allocations
    collector::Root r_in{in}, r_rule{rule}, r_cb{cb}, r_collected{collected}, r_tmp{tmp};
    StackMark mark;
    int32_t part = -1;  // absolute limit at level 0, -1 for none
    uint32_t level = 0;  // into depth of the current input
    bool case_ = false;
    bool tracing = false;
    bool stopped = false;
    bool match = false;
    St st = St::fetch;
    Pending pending = Pending::none;
    std::string bytes;  // pattern bytes for binary input

    // --- input -----------------------------------------------------------------
    uint32_t tail() const { return units_in(memory::buffer(series_node(in))); }
    uint32_t limit() const {
        uint32_t t = tail();
        return (level == 0 && part >= 0) ? std::min(uint32_t(part), t) : t;
    }
    uint32_t pos() {
        uint32_t t = tail();
        if (in.w1 > t) in.w1 = t;
        return in.w1;
    }
    // A change of the input's length at level 0 moves the part limit with it.
    void shift_limit(uint32_t at, int32_t delta) {
        if (level == 0 && part >= 0 && int64_t(at) <= part) part = std::max<int32_t>(int32_t(at), part + delta);
    }

    // --- rules -------------------------------------------------------------------
    uint32_t rule_tail() const { return cells_in(memory::buffer(series_node(rule))); }
    bool rule_end() const { return rule.w1 >= rule_tail(); }
    Cell rule_value(uint32_t i) const { return *cell_at(series_node(rule), i); }
    Cell next_value() const { return rule_value(rule.w1); }

    // --- words ---------------------------------------------------------------------
    Cell get(const Cell& word) {
        Cell v = g_hooks.get_word ? g_hooks.get_word(word) : unset_cell();
        if (is(v, Type::unset)) errors::fire(errors::id::no_value, &word);
        return v;
    }
    void set(const Cell& word, const Cell& value) {
        if (!g_hooks.set_word) errors::fire(errors::id::not_done);
        g_hooks.set_word(word, value);
    }
    Cell eval(const Cell& paren) {
        if (!g_hooks.eval_paren) errors::fire(errors::id::not_done);
        Cell p = paren;
        collector::Root keep(p);
        tmp = unset_cell();
        g_hooks.eval_paren(p, tmp);
        return tmp;
    }

    // --- events ----------------------------------------------------------------------
    // Answers false when the callback stopped the parse.
    bool event(Event e, bool m) { return !tracing || fire_event(e, m); }
    [[gnu::noinline]] bool fire_event(Event e, bool m);

    // --- frames --------------------------------------------------------------------------
    void push_block(const Cell& sub);

    // Before a sub-rule block is entered: the same block at the same position
    // already walking the same input at the same index would never end. An
    // input that got shorter meanwhile (remove) is progress too.
    void guard_recursion(const Cell& sub);

    // Pushes a keyword frame: extras first, then the counts, the position
    // record, the iteration record and the code.
    void push_keyword(int32_t code, int32_t min, int32_t max, uint32_t rule_pos,
                      std::initializer_list<Cell> extras = {}, int32_t flag = 0);
    // Cells of the keyword frame on top: 0 code pair, 1 iteration, 2 start, 3 counts,
    // 4.. extras from the top down.
    Cell* kf(uint32_t k) { return top_cell(g_rules, k); }
    void pop_frame(uint32_t size, bool result) {
        drop_cells(g_rules, size);
        match = result;
        st = St::complete;
        event(ev_pop, result);
    }

    // The nearest collect frame's block, or null.
    Cell* collect_block();

    // --- matching -------------------------------------------------------------------------

    // Units a value matches at the current index, or -1. A quoted value
    // matches as it stands; otherwise lit-words and lit-paths match words
    // and paths.
    int32_t match_value(const Cell& v, bool quoted = false);
    bool equal_in_block(const Cell& here, const Cell& v, bool quoted = false);
    bool same_symbol(const Cell& a, const Cell& b) const;
    int32_t match_type(const Cell& v);
    int32_t match_text(const Cell& v, uint32_t i, uint32_t lim);
    bool text_equal(const Units& u, uint32_t i, const Units& p, uint32_t from, uint32_t n) const;
    int32_t match_bytes(const Cell& v, uint32_t i, uint32_t lim);

    // Tries a value as a literal rule at the current index.
    void literal(const Cell& v, bool quoted = false);

    // --- the direct loops over text and bytes ------------------------------------------------

    // Whether a repetition or to/thru of this value can run as a direct loop.
    bool direct_value(const Cell& v) const;

    // Counts matches of v from the current index, at most max (-1: no limit).
    // The empty input matches a minimum of 0.
    void direct_repeat(const Cell& v, int32_t min, int32_t max);
    void repeat_sequence(const Cell& v, int32_t min, int32_t max);
    void finish_repeat(uint32_t start, uint32_t i, int64_t count, int32_t min);

    // Direct search for to and thru.
    void direct_to(const Cell& v, bool thru);

    // Finds a string's text in text input from start; answers its length and
    // sets found (-1 when absent). The first character is looked for with a
    // byte table when both sides are one byte a character.
    uint32_t search_text(const Cell& v, uint32_t start, uint32_t lim, int64_t& found);

    // Direct search for a value in block input.
    void block_to(const Cell& v, bool thru);

    // --- series changes ---------------------------------------------------------------------

    // Inserts value at index; answers the units inserted.
    uint32_t insert_at(uint32_t at, const Cell& value, bool only);
    // Replaces count units at index by value; answers the units put in.
    uint32_t change_at(uint32_t at, uint32_t count, const Cell& value, bool only);
    void remove_at(uint32_t at, uint32_t count);

    // A word or get-word whose value is the input series at some position.
    bool position_of(const Cell& v, uint32_t& at);

    // The value after insert or change: a paren's result, a word's value.
    Cell value_operand(const Cell& after_word);

    // --- fetching --------------------------------------------------------------------------

    // The value after a keyword must be a rule.
    void need_rule(const Cell& word);
    // The word after copy, set and case.
    Cell need_word(const Cell& kw);
    // The next rule value resolved through a word, for the direct loops.
    bool simple_next(Cell& out);
    void fetch();

    // A value met as a rule (written in the rules, or a word's value).
    void value_rule(const Cell& v, const Cell& source);

    // An integer count or range before a rule.
    void repetition(const Cell& first, const Cell& source);
    void start_repeat(int32_t code, int32_t min, int32_t max);
    // The rule position after the rule that starts at `at`, read without
    // running it (a count of zero passes its rule over).
    uint32_t rule_after(uint32_t at);

    // A keyword fetched, and those that read the rules after them
    // (parse_keywords.cpp, with complete_keyword and deliver).
    void keyword(Kw kw, const Cell& word);
    void into(const Cell& word);
    void remove(const Cell& word);
    // Takes an `only` after insert or change; answers whether there was one.
    bool take_only();
    void insert(const Cell& word);
    void change(const Cell& word);
    void collect(const Cell& word);
    void keep(const Cell& word);

    // Appends a kept value to the nearest collect level's block.
    void keep_value(const Cell& value, bool pick);

    // --- completing ---------------------------------------------------------------------

    void complete();
    void complete_in_block();
    void block_end();
    void complete_repeat(int32_t code);
    void complete_to(bool thru);
    void complete_keyword(int32_t code);
    void deliver(const Cell& blk, const Cell& target, uint32_t mode, bool top_level, bool m);

    // --- the loop ------------------------------------------------------------------------------

    Cell run(const Cell& input, const Cell& rules);
};

}  // namespace zan::parse::detail
