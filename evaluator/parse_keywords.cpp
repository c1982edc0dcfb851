// The parse engine's keywords: what each does when fetched, and how its
// frame completes once the rule it governs has matched or failed.
#include <algorithm>

#include "datatypes/block.h"
#include "datatypes/series.h"
#include "evaluator/dispatch.h"
#include "evaluator/parse_engine.h"

namespace zan::parse::detail {

// --- a keyword fetched ------------------------------------------------------------------

void Engine::keyword(Kw kw, const Cell& word) {
    // Each branch either settles the keyword at once, setting match and the next state, or pushes
    // a frame recording where it began, which complete_keyword finishes once the governed rule has
    // matched or failed.
    switch (kw) {
        // The two numbers bound the repetitions, -1 meaning no upper bound: any takes 0 or more,
        // some at least 1, opt 0 or 1. while has the same bounds as any but its own frame code.
        case kw_any: need_rule(word); return start_repeat(c_repeat, 0, -1);
        case kw_some: need_rule(word); return start_repeat(c_repeat, 1, -1);
        case kw_opt: need_rule(word); return start_repeat(c_repeat, 0, 1);
        case kw_while: need_rule(word); return start_repeat(c_while, 0, -1);
        case kw_to:
        case kw_thru: {
            need_rule(word);
            bool thru = kw == kw_thru;
            Cell v = next_value();
            // The end of the input needs no search, so to and thru act alike here. The max keeps
            // the position from moving backwards: at 7 with a limit of 5 it stays 7.
            if (is(v, Type::word) && keyword_of(v) == kw_end) {
                rule.w1++;
                in.w1 = std::max(pos(), limit());
                match = true;
                st = St::complete;
                event(ev_match, true);
                return;
            }
            if (simple_next(v)) {
                if (direct_value(v)) {
                    rule.w1++;
                    return direct_to(v, thru);
                }
                Type it = type_of(in), vt = type_of(v);
                // v is judged by its type, while next_value() still reads the item as written,
                // since rule.w1 has not moved. Whatever fails these tests is left to the frame
                // pushed below.
                if (series::is_block_like(it) && vt != Type::block &&
                    vt != Type::integer && vt != Type::datatype && vt != Type::typeset &&
                    !is(next_value(), Type::paren) && !is(next_value(), Type::set_word) &&
                    !is(next_value(), Type::get_word)) {
                    rule.w1++;
                    return block_to(v, thru);
                }
            }
            return push_keyword(thru ? c_thru : c_to, 0, 0, rule.w1);
        }
        case kw_skip: {
            uint32_t i = pos();
            match = i < limit();
            if (match) in.w1 = i + 1;
            st = St::complete;
            event(ev_match, match);
            return;
        }
        case kw_end:
            // The test is >= because the position can lie past the limit, for instance after a
            // paren has cut the input.
            match = pos() >= limit();
            st = St::complete;
            event(ev_match, match);
            return;
        case kw_none: match = true; st = St::complete; return;
        case kw_fail: match = false; st = St::complete; return;
        case kw_break:
        case kw_reject:
            // break completes as a match and reject as a failure; pending carries the request
            // beyond this keyword's own completion.
            pending = kw == kw_break ? Pending::break_ : Pending::reject;
            match = kw == kw_break;
            st = St::complete;
            return;
        case kw_bar: {
            // the alternative so far matched: the block succeeds
            if (rule_end()) errors::fire(id::end, &word);
            match = true;
            st = St::block_end;
            return;
        }
        case kw_copy:
        case kw_set: {
            // The target word stands before the rule, so it is taken first; it travels in the
            // frame, where completion reads it back as kf(4).
            Cell w = need_word(word);
            need_rule(word);
            return push_keyword(kw == kw_copy ? c_copy : c_set, 0, 0, rule.w1, {w});
        }
        case kw_not: need_rule(word); return push_keyword(c_not, 0, 0, rule.w1);
        case kw_ahead: need_rule(word); return push_keyword(c_ahead, 0, 0, rule.w1);
        case kw_case: {
            Cell w = need_word(word);
            bool on = is_truthy(get(w));
            need_rule(word);
            // The outgoing case_ goes into the frame's flag before the new setting replaces it, so
            // nested case rules each restore what they found. The word is read once, before the
            // rule runs.
            push_keyword(c_case, 0, 0, rule.w1, {}, case_ ? 1 : 0);
            case_ = on;
            return;
        }
        case kw_quote: {
            if (rule_end()) errors::fire(id::end, &word);
            Cell v = next_value();
            rule.w1++;
            return literal(v, true);
        }
        case kw_if: {
            if (rule_end()) errors::fire(id::end, &word);
            Cell v = next_value();
            if (!is(v, Type::paren)) errors::fire(id::rule, &word);
            rule.w1++;
            bool ok = is_truthy(eval(v));
            match = ok;
            st = St::complete;
            event(ev_paren, ok);
            return;
        }
        case kw_into: return into(word);
        case kw_remove: return remove(word);
        case kw_insert: return insert(word);
        case kw_change: return change(word);
        case kw_collect: return collect(word);
        case kw_keep: return keep(word);
        // after, only and pick are taken by collect, insert, change and keep themselves; fetched
        // as a rule of its own, such a word is an error.
        case kw_after:
        case kw_only:
        case kw_pick:
        case kw_no: errors::fire(id::rule, &word);
    }
}

void Engine::into(const Cell& word) {
    need_rule(word);
    Cell r = next_value();
    if (is(r, Type::word)) r = get(r);
    if (!is(r, Type::block)) errors::fire(id::rule, &word);
    uint32_t i = pos();
    Type it = type_of(in);
    // Input that cannot hold a nested series, or has run out, is an ordinary failed match and not
    // an error. rule.w1 still steps over the block that will not run.
    if (!series::is_block_like(it) || i >= limit()) {
        rule.w1++;
        match = false;
        st = St::complete;
        event(ev_match, false);
        return;
    }
    Cell nested = *cell_at(series_node(in), i);
    Type nt = type_of(nested);
    if (nt == Type::vector || nt == Type::image) errors::fire(id::rule, &word);
    if (!(series::is_block_like(nt) || is_text(nt) || nt == Type::binary)) {
        rule.w1++;
        match = false;
        st = St::complete;
        event(ev_match, false);
        return;
    }
    if (used(g_inputs) >= stack_limit) errors::fire(id::stack);
    // The frame is pushed while in is still the outer input, so that its start belongs there. The
    // saved input and the raised level are both undone in the c_into completion; the two places
    // must stay in step.
    tmp = nested;
    push_keyword(c_into, 0, 0, rule.w1);
    if (stopped) return;
    push_cell(g_inputs, in);  // the outer input, resumed when the level ends
    in = tmp;
    level++;
    rule.w1++;
    push_block(r);
}

void Engine::remove(const Cell& word) {
    if (rule_end()) errors::fire(id::end, &word);
    uint32_t at;
    // With a marked position, everything between the mark and the current position goes, whichever
    // comes first: mark 2 at position 5, or mark 5 at position 2, removes 3 items from 2 and
    // leaves the position at 2.
    if (position_of(next_value(), at)) {
        rule.w1++;
        uint32_t i = pos(), from = std::min(at, i), to = std::max(at, i);
        remove_at(from, to - from);
        in.w1 = from;
        match = true;
        st = St::complete;
        return;
    }
    need_rule(word);
    push_keyword(c_remove, 0, 0, rule.w1);
}

bool Engine::take_only() {
    // The end is tested before the item is read. When only is absent the rule position stays put,
    // and the callers check for the end themselves.
    if (rule_end() || !is(next_value(), Type::word) || keyword_of(next_value()) != kw_only) return false;
    rule.w1++;
    return true;
}

void Engine::insert(const Cell& word) {
    bool only = take_only();
    if (rule_end()) errors::fire(id::end, &word);
    uint32_t i = pos(), at = i;
    if (position_of(next_value(), at)) rule.w1++;
    Cell v = value_operand(word);
    collector::Root keep(v);
    uint32_t n = insert_at(at, v, only);
    // An insertion at or before the position shifts what follows, so the position moves with it:
    // at 2, position 5, 3 items inserted gives 8. One further ahead leaves it alone.
    if (at <= i) in.w1 = i + n;
    match = true;
    st = St::complete;
}

void Engine::change(const Cell& word) {
    bool only = take_only();
    if (rule_end()) errors::fire(id::end, &word);
    uint32_t at;
    if (position_of(next_value(), at)) {
        rule.w1++;
        Cell v = value_operand(word);
        collector::Root keep(v);
        uint32_t i = pos(), from = std::min(at, i), to = std::max(at, i);
        uint32_t n = change_at(from, to - from, v, only);
        // The position ends just after the replacement: 3 items from 2 replaced by 1 leaves it at
        // 3.
        in.w1 = from + n;
        match = true;
        st = St::complete;
        return;
    }
    need_rule(word);
    // The replacement value follows the rule and is read only at completion, so the keyword's word
    // is kept in the frame for value_operand to use then.
    push_keyword(only ? c_change_only : c_change, 0, 0, rule.w1, {word});
}

void Engine::collect(const Cell& word) {
    if (rule_end()) errors::fire(id::end, &word);
    Cell target = none_cell();
    uint32_t mode = t_parent;
    Cell v = next_value();
    if (is(v, Type::word)) {
        Kw k = keyword_of(v);
        if (k == kw_set || k == kw_into || k == kw_after) {
            rule.w1++;
            if (rule_end()) errors::fire(id::end, &v);
            target = next_value();
            if (!is(target, Type::word)) errors::fire(id::rule, &v);
            rule.w1++;
            mode = k == kw_set ? t_set : k == kw_into ? t_into : t_after;
            if (mode != t_set) {
                // The target of into and after is checked before any matching, so a bad one fails
                // early; deliver checks it again, as the word may have been set anew by then.
                Cell series_val = g_hooks.get_word ? g_hooks.get_word(target) : unset_cell();
                Type st_ = type_of(series_val);
                if (!series::is_series(st_)) errors::fire(id::into_bad, &series_val);
                if (!series::is_block_like(st_))
                    errors::fire(id::into_type, &series_val);
            }
        }
    }
    need_rule(word);
    Cell r = next_value();
    if (is(r, Type::word)) r = get(r);
    if (!is(r, Type::block)) errors::fire(id::rule, &word);
    Cell blk;
    // Rooted before it is filled, so the new block is held from the moment it exists.
    collector::Root keep(blk);
    block::make_at(blk, 8);
    bool top_level = used(g_rules) == mark.rules + 3;
    // The third cell packs the mode into its low two bits and the top-level mark into bit 2: mode
    // 2 at top level is stored as 6, and completion gets 2 back from 6 & 3. Modes must therefore
    // stay below 4.
    push_keyword(c_collect, 0, 0, rule.w1,
                 {blk, target, make_cell(Type::integer, 0, mode | (top_level ? 4u : 0u))});
}

void Engine::keep(const Cell& word) {
    if (!collect_block()) errors::fire(id::keep);
    bool pick = false;
    if (!rule_end() && is(next_value(), Type::word) && keyword_of(next_value()) == kw_pick) {
        pick = true;
        rule.w1++;
    }
    if (rule_end()) errors::fire(id::end, &word);
    Cell v = next_value();
    if (is(v, Type::paren)) {
        rule.w1++;
        Cell val = eval(v);
        collector::Root r(val);
        event(ev_paren, true);
        // The event can stop the parse; nothing is kept then.
        if (stopped) return;
        keep_value(val, pick);
        match = true;
        st = St::complete;
        return;
    }
    need_rule(word);
    push_keyword(c_keep, 0, 0, rule.w1, {}, pick ? 1 : 0);
}

void Engine::keep_value(const Cell& value, bool pick) {
    Cell val = value;
    collector::Root r(val);
    if (pick && series::is_block_like(type_of(val))) {
        // The length is taken once, so appending a block to itself would still end. Item and
        // collecting block are fetched anew on each turn, as an append may move buffers.
        uint32_t n = memory::buffer(series_node(val))->length();
        for (uint32_t i = series_index(val); i < n; i++) {
            Cell item = *cell_at(series_node(val), i);
            Cell blk = *collect_block();
            block::rs_append(blk, item);
        }
        return;
    }
    // Without pick a block is appended as one nested value; a string is appended whole even with
    // pick.
    Cell blk = *collect_block();
    block::rs_append(blk, val);
}

// --- completing ----------------------------------------------------------------------------

void Engine::complete_keyword(int32_t code) {
    // Frame cells count down from the top: kf(0) holds size and flag, kf(2) the start, kf(4) and
    // up the extra cells, the last one pushed being kf(4). Flags of 0x501 mean size 5 and flag 1.
    Cell start = *kf(2);
    uint32_t orig = std::min(start.w2, tail());  // a paren may have cut the input
    uint32_t size = uint32_t(flags_of(*kf(0)) >> 8);
    int32_t flag = flags_of(*kf(0)) & 0xFF;
    bool m = match;
    switch (code) {
        case c_copy:
        case c_set: {
            Cell w = *kf(4);
            if (m) {
                uint32_t i = pos();
                if (code == c_copy) {
                    // A rule that consumed nothing gives copy an empty range and set a none. set
                    // takes just the first item, however many matched; on failure the word keeps
                    // its value.
                    tmp = series::copy_range(in, int32_t(orig), int32_t(i > orig ? i - orig : 0));
                } else {
                    tmp = i > orig ? series::element_at(in, int32_t(orig)) : none_cell();
                }
                set(w, tmp);
            } else {
                in.w1 = orig;
            }
            break;
        }
        case c_not:
            // The position goes back whether the rule matched or failed, so not never consumes
            // input.
            in.w1 = orig;
            m = !m;
            break;
        case c_ahead:
            in.w1 = orig;
            break;
        case c_into: {
            uint32_t nested_end = limit();
            // The nested rule must reach the end of its series: matching only the first item of a
            // two-item block stops at 1, short of 2, and into fails. On failure the restored outer
            // position stays on the nested item.
            bool ok = m && pos() >= nested_end;
            in = *top_cell(g_inputs);
            drop_cells(g_inputs, 1);
            level--;
            if (ok) in.w1 = pos() + 1;
            m = ok;
            break;
        }
        case c_remove:
            if (m) {
                uint32_t i = pos();
                if (i > orig) remove_at(orig, i - orig);
            }
            // After a removal the items that followed now start at orig, so this is right for a
            // match as well as for a rewind.
            in.w1 = orig;
            break;
        case c_keep:
            if (m) {
                uint32_t i = pos();
                if (i > orig) {
                    // A single item is kept as itself, and pick may spread it if it is a block.
                    // Several items are kept one by one with pick, nested blocks staying whole, or
                    // as one copied series without it. An empty match keeps nothing.
                    if (i - orig == 1) {
                        tmp = series::element_at(in, int32_t(orig));
                        keep_value(tmp, flag != 0);
                    } else if (flag) {
                        for (uint32_t k = orig; k < i; k++) {
                            tmp = series::element_at(in, int32_t(k));
                            keep_value(tmp, false);
                        }
                    } else {
                        tmp = series::copy_range(in, int32_t(orig), int32_t(i - orig));
                        keep_value(tmp, false);
                    }
                }
            } else {
                in.w1 = orig;
            }
            break;
        case c_change:
        case c_change_only: {
            Cell word = *kf(4);
            // Read before the result is looked at, so the rule position passes the value on
            // failure too.
            Cell v = value_operand(word);
            collector::Root keep(v);
            if (m) {
                uint32_t i = pos();
                uint32_t n = change_at(orig, i > orig ? i - orig : 0, v, code == c_change_only);
                in.w1 = orig + n;
            } else {
                in.w1 = orig;
            }
            break;
        }
        case c_case:
            case_ = flag != 0;
            if (!m) in.w1 = orig;
            break;
        case c_collect: {
            if (!m) in.w1 = orig;
            Cell blk = *kf(6), target = *kf(5);
            uint32_t mode = kf(4)->w2;
            collector::Root rb(blk), rt(target);
            // The frame goes before the delivery, so that collect_block() finds the enclosing
            // collect and not this one. Its cells are copied and rooted first, since the rule
            // stack no longer holds them.
            drop_cells(g_rules, size);
            deliver(blk, target, mode & 3, (mode & 4) != 0, m);
            match = m;
            st = St::complete;
            event(ev_pop, m);
            return;
        }
        default: break;
    }
    pop_frame(size, m);
}

void Engine::deliver(const Cell& blk, const Cell& target, uint32_t mode, bool top_level, bool m) {
    // A named target receives the block even if the rule failed, as does the top-level result;
    // only a nested collect without a target needs a match before its block is added to the
    // enclosing one.
    switch (mode) {
        case t_set: set(target, blk); return;
        case t_into:
        case t_after: {
            Cell series_val = get(target);
            collector::Root r(series_val);
            Type t = type_of(series_val);
            if (!series::is_series(t)) errors::fire(id::into_bad, &series_val);
            if (!series::is_block_like(t)) errors::fire(id::into_type, &series_val);
            stack::push(series_val);
            stack::push(blk);
            Cell* args = stack::s.top - 2;
            dispatch::get_action<35>(args[0])(args, nullptr, false, nullptr);
            // The action's result is read from the first operand's slot before both are popped;
            // after stores it in the word, into drops it.
            Cell after = stack::s.top[-2];
            stack::pop(2);
            if (mode == t_after) set(target, after);
            return;
        }
        default:
            if (top_level) {
                collected = blk;
            } else if (m && collect_block()) {
                keep_value(blk, false);
            }
            return;
    }
}

}  // namespace zan::parse::detail
