// Block programs, run: run_program takes a made program's steps (see
// block_steps.h and program_decoder.cpp) over a block's cells while their
// stamps are unchanged (parens_same, still_matches), checking each value a step took
// from when it was made; a step that meets what it did not expect leaves its
// expression to the tree walk from its first cell (eval_value), and the
// rest of the block after the last step it took (interpret_rest). Calls
// steps run their callees in the frames the tree walk would open. The tree
// walk's run_frameless finds the program (program_of, in walk_internal.h).
// A call of a function whose body's program answers whole, or returns from
// its first step, is answered from that program with no frame (answer_call,
// below).
#include <cstdio>

#include "evaluator/program_internal.h"

namespace zan::interp {

using namespace walk;

namespace walk {

Cell* peek_value_apart(const Cell& word) { return peek_value(word); }

bool parens_same(const Program& p) { return parens_same_inline(p); }

#ifdef ZAN_DEBUG
void check_kept(memory::Series* s, uint32_t index, const Cell* kept, uint32_t n, bool whole) {
    uint32_t len = (s->tail - s->head) / sizeof(Cell);
    if ((!whole || len == index + n) && std::memcmp(s->cells() + index, kept, n * sizeof(Cell)) == 0) return;
    std::fprintf(stderr, "cells changed without a new stamp\n");
    std::abort();
}
#endif

}  // namespace walk

namespace {

// Whether c's block from index and the parens are unchanged since p was
// made (after something that may have run script code).
bool still_matches(const Program& p, const Code& c, [[maybe_unused]] uint32_t index) {
    memory::Series* s = memory::buffer(c.node);
    if (s->changes != p.changes || !parens_same(p)) return false;
#ifdef ZAN_DEBUG
    check_kept(s, index, p.cells, p.count, false);
#endif
    return true;
}

// A callee and its arguments as a call step or an invoke paren takes them
// now (see prepare_call).
struct Prepared {
    // Its cells are written before they are read: not zeroed first.
    Prepared() {}
    const FuncShape* shape;
    union { Cell fn; };
    Type type;
    union { Cell body; };  // a function's
    uint32_t args, rest, falses;
    const Cell* frame;  // a call through a path: its frame as made (see Call::frame)
    Node object;        // a method's call: the object's context
    union { Cell arg[steps::most_args]; };
};

// The callee word holds and its `args` arguments, the expressions `expr`
// from `first`: false, with nothing done, where the word no longer holds the
// callee it was made with, finding its shape allocated (the program's cells
// are read no further then), or an argument is not quick or not of a type
// the callee takes.
[[gnu::always_inline]] inline bool prepare_call(const Program& p, const Cell& word, const Cell& callee,
                                                uint32_t args, uint32_t first, Prepared& call) {
    const Cell* fnp = holds(word, callee);
    if (!fnp) return false;
    call.fn = *fnp;
    call.type = type_of(call.fn);
    uint32_t epoch = memory::moves();
    const FuncShape* shape = func_shape(call.fn);
    if (!shape || shape->args != args || memory::moves() != epoch ||
        !typed_args(p, first, args, shape->e, call.arg, shape->open))
        return false;
    call.args = args;
    call.shape = shape;
    bool function = call.type == Type::function;
    call.rest = function ? shape->rest : 0;
    call.falses = shape->falses;
    call.body = shape->body;
    if (function && shape->epoch != memory::moves()) call.body = cells(callable_more(call.fn))[0];
    return true;
}

// A prepared call's callee slot and frame cells laid from `callee_slot`,
// where its run takes them; the top stays below them (its callers made room
// for them). The frame: through a path (k), its frame as made with the
// arguments not taken as literals in their slots; else its arguments, then a
// function's rest: none, then false where the shape says so (few are: a
// refinement's and the locals' first). A native's has no rest (its falses
// mean nothing).
[[gnu::always_inline]] inline Cell* lay_call(const Prepared& call, Cell* callee_slot = stack::s.top,
                                             const steps::Call* k = nullptr) {
    callee_slot[0] = call.fn;
    Cell* at = callee_slot + 1;
    if (k && k->path_count) {
        // (A frame of arguments alone, none literal, takes nothing from it.)
        if (call.rest || k->computed != (1u << call.args) - 1)
            for (uint32_t i = 0, n = call.args + call.rest; i < n; ++i) at[i] = call.frame[i];
        for (uint32_t a = k->computed; a; a &= a - 1) {
            uint32_t i = std::countr_zero(a);
            at[k->arg_slot[i]] = call.arg[i];
        }
        return callee_slot;
    }
    for (uint32_t a = 0, n = call.args; a < n; ++a) at[a] = call.arg[a];
    uint32_t rest = call.rest, falses = call.falses;
    if (!rest) return callee_slot;
    at += call.args;
    for (uint32_t k = 0; k < rest; ++k) at[k] = none_cell();
    for (; falses; falses &= falses - 1) at[std::countr_zero(falses)] = logic_cell(false);
    return callee_slot;
}

// A prepared call made through `word` (the stacks have room for it): the
// callee and a frame pushed, the arguments above them, the result left in
// the callee slot. counts_itself: set for a function whose body may take a program: its run
// counts whatever it may edit. InPlace: see run_function_body. laid: the callee slot where
// lay_call laid its cells already, or null. refs: a native's refinements.
template <bool InPlace>
[[gnu::always_inline]] inline Status call_prepared(const Prepared& call, const Cell& word, bool& counts_itself,
                                                   Program* found = nullptr, Cell* laid = nullptr,
                                                   const int32_t* refs = no_refinements) {
    Cell* callee_slot = laid ? laid : lay_call(call);
    stack::s.top = callee_slot + 1;
    bool function = call.type == Type::function;
    stack::Frame* frame = function ? stack::mark_interp_func(word) : stack::mark_interp_native(word);
    stack::s.top = callee_slot + 1 + call.args + call.rest;
    Status st;
    if (function) {
        counts_itself = block_programmable(call.body);
        st = run_function_body<InPlace>(call.fn, call.body, frame, word, found);
    } else {
        counts_itself = false;
        st = run_fetched(call.fn, call.type, refs, 0);
    }
    if (st != stack::ok) return st;
    return return_to_callee_slot(callee_slot, word);
}

// The running function's locals read from `cells` while the object lives
// (a call's arguments before they are pushed).
struct LocalsAt {
    InnerLocals outer = inner_locals;
    LocalsAt(Node ctx, Cell* cells) { inner_locals.set(ctx, cells, memory::moves()); }
    ~LocalsAt() { inner_locals.set(outer.ctx, outer.cells, outer.epoch); }
};

}  // namespace

// --- calls answered from their body's program -------------------------------------------
// A function whose body's program answers (see make_answer) computes a
// value that nothing can see, and changes no cell and allocates nothing on
// the way: its call is answered from that program with its frame's cells
// (its arguments, and its refinements, their arguments and its locals as
// the call lays them) read as the running function's locals, and the calls
// of functions of arguments alone it makes likewise, with no frames at all.
// A call made by a program's step lays those cells above the top. A body
// whose first step may return (Program::answers_on_return) answers a call the same way
// where its condition chooses the branch of return, and otherwise hands its
// program to the run. Each program met is checked once per
// answer: nothing can change it while the answer lasts. Where the answer
// meets what it does not take (a value of another kind, an overflow, less
// room on the stacks than a run of the same calls could need), nothing has
// happened: the call runs, and where the answer went through calls, that
// function's calls look for no answer again while its shape holds.

namespace {

struct Answer {
    int64_t room;         // frames and value-stack cells left for the runs it answers in place of
    bool called = false;  // it went through a call
    bool body_unmade = false; // it met a body without a program yet
    bool never_answers = false;   // its function's body does not answer
    bool first_passed = false;  // answers_on_return: its first step chose no branch (a run may start after it)
};

bool answer_expr(const Program& p, const steps::Expr& e, Answer& a, Cell& v);
Program* answer_kept(const Cell& fn, const Cell& body, const Cell* args, Answer& a, bool nested);

// The value of the body p answers (answers_on_return: where its first step returns),
// its function's arguments read as locals.
// Calling: it calls functions, and its words were checked with it; else its
// expressions' own code checks its operators.
template <bool Calling>
[[gnu::always_inline]] inline bool answer_program(const Program& p, Answer& a, Cell& v) {
    auto value = [&](const steps::Expr& e, Cell& out) {
        if constexpr (Calling)
            return answer_expr(p, e, a, out);
        else
            return e.value(p, e, out);
    };
    const steps::Step& s = p.step[0];
    if (s.kind != steps::Kind::control) return value(s.expr, v);
    if constexpr (!Calling)
        if (!holds(s.word, s.callee)) return false;
    Cell cond;
    if (!value(s.expr, cond) || !typeset::has(s.types, type_of(cond))) return false;
    if (s.slot == control::return_) {
        v = cond;
        return true;
    }
    uint32_t b = chosen_branch(s.slot, cond);
    // A body going on after its first step answers only where that returns;
    // where it chooses no branch, its value (none) is not the body's.
    if constexpr (!Calling) {
        if (p.answers_on_return) {
            if (extended(s)) return false;
            if (!b) {
                a.first_passed = s.next < p.count;
                return false;
            }
            // The branch chosen, kept, holding return: its value, while the
            // word holds return and the value is what return takes.
            if (!s.branch[b - 1]) return false;
            const steps::Branch& kept = p.branch[s.branch[b - 1] - 1];
            const steps::Expr& e = p.expr[kept.expr];
            return kept.returns && holds(kept.set, kept.callee) && e.value(p, e, v) &&
                   typeset::has(kept.types, type_of(v));
        }
    }
    if (!b) {
        v = none_cell();
        return true;
    }
    return value(p.expr[p.answer[b - 1] - 1], v);
}

// The value of a call of fn whose body's program q answers, with its
// arguments at args.
[[gnu::always_inline]] inline bool answer_with(const Program& q, const Cell& fn, const Cell* args, Answer& a,
                                               Cell& v) {
    if (a.room < int64_t(q.cost)) return false;
    a.room -= q.cost;
    LocalsAt locals(function::context_node(fn), const_cast<Cell*>(args));
    bool ok = q.calling ? answer_program<true>(q, a, v) : answer_program<false>(q, a, v);
    a.room += q.cost;
    return ok;
}

// A call of a function through its word, answered (its word was checked
// with the program; its body's program is checked once per answer).
[[gnu::noinline]] bool answer_invoke(const Program& p, const steps::Call& k, Answer& a, Cell& v) {
    Cell args[steps::most_args];
    for (uint32_t i = 0; i < k.args; ++i)
        if (!answer_expr(p, p.expr[k.arg + i], a, args[i])) return false;
    a.called = true;
    uint32_t epoch = memory::moves();
    const FuncShape* shape = func_shape(k.callee);
    // A function of arguments alone, taking them as they are.
    if (memory::moves() != epoch || !shape || shape->rest) return false;
    for (uint32_t i = 0; i < shape->args; ++i)
        if (!typeset::has(shape->e[i], type_of(args[i]))) return false;
    if (k.checked != answer_serial) [[unlikely]] {
        k.answered = answer_kept(k.callee, shape->body, args, a, true);
        if (!k.answered) return false;
        k.checked = answer_serial;
    }
    return answer_with(*k.answered, k.callee, args, a, v);
}

// An operand's value as quick reads it, its calls answered.
[[gnu::always_inline]] inline bool answer_operand(const Program& p, const steps::Operand& o, Answer& a, Cell& v) {
    switch (o.read) {
        case steps::Read::literal: v = o.cell; return true;
        case steps::Read::word: return read_operand<steps::Read::word>(p, o, v);
        case steps::Read::call: return elementary_value(p, p.call[o.expr], v);
        case steps::Read::paren: return answer_expr(p, p.expr[o.expr], a, v) && inert.held[type_id(v)];
        case steps::Read::invoke: return answer_invoke(p, p.call[o.expr], a, v);
        case steps::Read::field: return read_operand<steps::Read::field>(p, o, v);
        case steps::Read::choice: return false;  // answering_operand declines them
    }
    return false;
}

// An expression's value, its calls answered (its operators' words were
// checked with the program).
bool answer_expr(const Program& p, const steps::Expr& e, Answer& a, Cell& v) {
    if (!answer_operand(p, e.first, a, v)) return false;
    for (const steps::Op *o = p.op + e.first_op, *last = o + e.ops; o < last; ++o) {
        Cell r;
        if (!answer_operand(p, o->right, a, r) || !quick_apply(Fast(o->fast), v, r)) return false;
    }
    return true;
}

// Whether the words of a program answering calls of functions still hold
// what it was made with: its operators, the functions it calls (an
// elementary one's checked at its call) and its control native. None is a
// word of a locals context (see make_answer), so none changes while an
// answer lasts.
bool answer_words(const Program& p) {
    for (const steps::Op *o = p.op, *last = o + p.ops; o < last; ++o)
        if (!holds(o->word, o->op)) return false;
    for (const steps::Call *k = p.call, *last = k + p.calls; k < last; ++k)
        if (!holds(k->word, k->callee)) return false;
    return p.step[0].kind != steps::Kind::control || holds(p.step[0].word, p.step[0].callee);
}

// The program of fn's body where it answers, made where the body's entry is
// its own but holds no program of its cells as they are now; checked once
// per answer. Where the entry is not its own, the body is sighted (see
// steps::missed) by the run that follows, or here where that run does not
// look for a program (see programmable): sighted by both, a body run once
// took an entry and a program. Null where there is none. nested: within an
// answer, where no other function's locals are where their words look for
// them.
Program* answer_kept(const Cell& fn, const Cell& body, const Cell* args, Answer& a, bool nested) {
    Node node = series_node(body);
    uint32_t index = series_index(body);
    memory::Series* series = memory::buffer_inline(node);
    uint32_t len = (series->tail - series->head) / sizeof(Cell), n = index < len ? len - index : 0;
    if (n - 1 >= steps::most_cells) {
        a.never_answers = true;
        return nullptr;
    }
    uint32_t slot = steps::slot_of(node, index);
    if (!steps::owns(slot, node, index) &&
        (programmable(series->cells() + index, n) || !steps::missed(slot, node, index))) {
        a.body_unmade = true;
        return nullptr;
    }
    Program& q = steps::table[slot];
    q.used = true;
    if (q.checked != answer_serial) {
        if (!matches_block(q, series, index, n)) {
            uint32_t epoch = memory::moves();
            if (q.pins) return nullptr;
            // Made as a run makes it: its arguments where its words read them.
            LocalsAt locals(function::context_node(fn), const_cast<Cell*>(args));
            make_program(q, code_of(body));
            if (memory::moves() != epoch) return nullptr;
        }
        if (q.answers && q.calling && !answer_words(q)) return nullptr;
        q.checked = answer_serial;
    }
    a.never_answers = !q.answers;
    // Within an answer, only a body answering whole is taken.
    return q.answers && !(nested && (q.answers_on_return || (q.bound && q.bound != function::context_node(fn)))) ? &q : nullptr;
}

// Whether q is the program of a function's body (its cells from index in
// the series at node) as they are now, answering calls of it without
// calling functions (whole or on return). InLine: its parens checked in
// line (see matches_block).
template <bool InLine = false>
[[gnu::always_inline]] inline bool answers_alone(const Program& q, Node node, uint32_t index) {
    memory::Series* series = memory::buffer_inline(node);
    return steps::owns(uint32_t(&q - steps::table), node, index) && q.answers && !q.calling &&
           matches_block<InLine>(q, series, index, (series->tail - series->head) / sizeof(Cell) - index);
}

// Whether a call of fn is answered from q, its body's program (see
// answers_alone), its expressions' own code checking its operators.
[[gnu::always_inline]] inline bool answer_alone(const Program& q, const Cell& fn, const Cell* frame, Cell& v,
                                                int64_t room) {
    Answer a{room};
    if (room < int64_t(q.cost)) return false;
    LocalsAt locals(function::context_node(fn), const_cast<Cell*>(frame));
    return answer_program<false>(q, a, v);
}

// A call answered from a body calling no function (answering whole or
// on return), made and unchanged (its
// expressions' own code checks its operators): 1 answered, 0 not (found
// set where the run may take the program), -1 where answer_call looks on.
[[gnu::always_inline]] inline int answer_made(const Cell& fn, const Cell& body, const Cell* frame, Cell& v,
                                              Program** found, int64_t room) {
    Node node = series_node(body);
    uint32_t index = series_index(body);
    memory::Series* series = memory::buffer_inline(node);
    // Kept as a pointer: else the compiler finds it again from the spilled
    // table index at every use.
    uint32_t slot = steps::slot_of(node, index);
    if (!steps::owns(slot, node, index)) [[unlikely]]
        return -1;
    Program* kept = &steps::table[slot];
    asm("" : "+r"(kept));
    Program& q = *kept;
    q.used = true;
    if (!(q.answers && !q.calling &&
          matches_block(q, series, index, (series->tail - series->head) / sizeof(Cell) - index)))
        return -1;
    Answer a{room};
    if (room >= int64_t(q.cost)) {
        LocalsAt locals(function::context_node(fn), const_cast<Cell*>(frame));
        if (answer_program<false>(q, a, v)) return 1;
    }
    if (found && q.made) {
        *found = &q;
        q.first = a.first_passed;
    }
    return 0;
}

// answer_call's slower half: the body's program found, made or
// checked, and answered; shapes told when not to ask again.
[[gnu::noinline]] bool answer_looked(const Cell& fn, const Cell& body, const Cell* args, Cell& v, Program** found,
                                     int64_t room) {
    Node node = series_node(body);
    uint32_t index = series_index(body);
    uint32_t slot = steps::slot_of(node, index);
    Program& q = steps::table[slot];
    if (++answer_serial == 0) [[unlikely]] {
        drop_answer_checks();
        answer_serial = 1;
    }
    Answer a{room};
    uint32_t epoch = memory::moves();
    Program* kept = answer_kept(fn, body, args, a, false);
    if (kept && answer_with(*kept, fn, args, a, v)) return true;
    // The run takes the body's program where it is made and still its own.
    if (found && !a.body_unmade && steps::owns(slot, node, index) && q.checked == answer_serial && q.made) {
        *found = &q;
        q.first = a.first_passed;
    }
    // Its calls look for no answer again where this one went through calls
    // or its body does not answer (a body not made yet may).
    if (a.body_unmade || !(a.called || a.never_answers) || memory::moves() != epoch) return false;
    const FuncShape* shape = func_shape(fn);
    if (shape && memory::moves() == epoch) shape->skips_answer = true;
    return false;
}

// The room left for an answer with `reserve` frames the tree walk would
// open around the call besides its own (the frames and value-stack cells
// left besides them); false where nothing may be answered now (tracing, or
// the native stack near its limit).
[[gnu::always_inline]] inline bool answer_room(uint32_t reserve, int64_t& room) {
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    if (trace::on || here < stack::s.native_limit + (16 << 20)) return false;
    room = std::min<int64_t>(stack::s.frame_end - stack::s.frame_top, stack::s.end - stack::s.top) -
           int64_t(reserve);
    return true;
}

// answer_call with `reserve` frames the tree walk would open around the
// call besides its own (the room left for the answer: see answer_room).
[[gnu::always_inline]] inline bool answer_at(const Cell& fn, const Cell& body, const Cell* frame, Cell& v,
                                             Program** found, uint32_t reserve) {
    int64_t room;
    if (!answer_room(reserve, room)) return false;
    if (int made = answer_made(fn, body, frame, v, found, room); made >= 0) return made;
    return answer_looked(fn, body, frame, v, found, room);
}

}  // namespace

namespace walk {

// The answers' entries (answer_call, answer_from_frame, answer_from_args,
// answer_laying_frame) take no stack check: their locals are cells and counters
// their own code writes, and the check cost every answered call a test in
// and out.
[[gnu::noinline, gnu::no_stack_protector]]
bool answer_call(const Cell& fn, const Cell& body, const Cell* frame, Cell& v, Program** found) {
    return answer_at(fn, body, frame, v, found, 0);
}

}  // namespace walk

namespace {

// Whether a prepared call may be answered: a function whose calls still
// look for an answer.
[[gnu::always_inline]] inline bool may_answer(const Prepared& call) {
    return call.type == Type::function && call.shape && !call.shape->skips_answer;
}

// A prepared call of an action through its word whose common case is done in
// place (see dispatch::Quick): its value, with no frame; false, with nothing
// done, where the call must run. Writing ones only where `writes` lets them.
[[gnu::always_inline]] inline bool quick_action(const Prepared& call, bool writes, bool& wrote, Cell& v) {
    if (call.type != Type::action || !block::quick::takes(call.arg[0])) return false;
    const dispatch::Quick& q = dispatch::quick(callable_code(call.fn));
    if (!q.fn || (q.writes && !writes) || !q.fn(call.arg, v)) return false;
    wrote = q.writes;
    return true;
}

// A prepared call answered (see answer_call), with `reserve` frames the
// tree walk opens around it: false, with the top where it was, where it is
// not. Whether its frame is laid or its arguments are read where they are,
// the room left for the answer counts the callee slot and frame cells its run
// lays. Here laid at `callee_slot` (see lay_call), the top above them meanwhile.
[[gnu::noinline, gnu::no_stack_protector]]
bool answer_from_frame(const Prepared& call, Cell* callee_slot, uint32_t reserve, Cell& v, Program** found) {
    Cell* top = stack::s.top;
    stack::s.top = callee_slot + 1 + call.args + call.rest;
    bool answered = answer_at(call.fn, call.body, callee_slot + 1, v, found, reserve);
    stack::s.top = top;
    return answered;
}

// A call of arguments alone, answered from them.
[[gnu::noinline, gnu::no_stack_protector]]
bool answer_from_args(const Prepared& call, uint32_t reserve, Cell& v, Program** found) {
    return answer_at(call.fn, call.body, call.arg, v, found, reserve + 1 + call.args);
}

// answer_invoke_at where the program kept with the call does not answer:
// as answer_call answers, keeping the body's program where it answers alone.
[[gnu::noinline]] bool answer_invoke_looked(const steps::Call& k, const Prepared& call, const Cell* frame,
                                            int64_t room, Cell& v) {
    k.answered = nullptr;
    Node node = series_node(call.body);
    uint32_t index = series_index(call.body);
    Program& q = steps::table[steps::slot_of(node, index)];
    if (!answers_alone(q, node, index)) return answer_looked(call.fn, call.body, frame, v, nullptr, room);
    k.answered = &q;
    return answer_alone(q, call.fn, frame, v, room);
}

// An invoke's call answered with its frame at `frame` (`reserve` counting
// the cells it lays): from the body's program that answered its last call
// (Call::answered) while that is still the body's program, else as
// answer_invoke_looked finds.
[[gnu::always_inline]] inline bool answer_invoke_at(const steps::Call& k, const Prepared& call, const Cell* frame,
                                                    uint32_t reserve, Cell& v) {
    int64_t room;
    if (!answer_room(reserve, room)) return false;
    Program* q = k.answered;
    if (!q || !answers_alone<true>(*q, series_node(call.body), series_index(call.body))) [[unlikely]]
        return answer_invoke_looked(k, call, frame, room, v);
    return answer_alone(*q, call.fn, frame, v, room);
}

// An invoke's call, its frame laid above the top as its run lays it.
[[gnu::noinline, gnu::no_stack_protector]]
bool answer_laying_frame(const steps::Call& k, const Prepared& call, uint32_t reserve, Cell& v) {
    Cell* callee_slot = lay_call(call, stack::s.top, &k);
    Cell* top = stack::s.top;
    stack::s.top = callee_slot + 1 + call.args + call.rest;
    bool answered = answer_invoke_at(k, call, callee_slot + 1, reserve, v);
    stack::s.top = top;
    return answered;
}

// An invoke's call of arguments alone, answered from them.
[[gnu::noinline, gnu::no_stack_protector]]
bool answer_invoke_from_args(const steps::Call& k, const Prepared& call, uint32_t reserve, Cell& v) {
    return answer_invoke_at(k, call, call.arg, reserve + 1 + call.args, v);
}

// Whether a call through a path looks for an answer: where its function's
// calls do (see FuncShape::skips_answer), and until they first do not.
[[gnu::noinline]] bool looks_for_answer(const steps::Call& k, const Cell& fn) {
    uint32_t epoch = memory::moves();
    const FuncShape* shape = func_shape(fn);
    k.skips_answer = memory::moves() == epoch && (!shape || shape->skips_answer);
    return !k.skips_answer;
}

// An invoke's prepared call answered, with the frames the tree walk opens
// around it: its paren's two and `more`. A call through a path always lays
// its frame (its literal arguments lie there alone).
[[gnu::always_inline]] inline bool invoke_answered(const steps::Call& k, const Prepared& call, uint32_t more,
                                                   Cell& v) {
    uint32_t reserve = (k.bare ? 0 : 2) + more;
    // (An operator may still refuse the value and run the call: only a
    // reading action, which may run twice, is done in place here.)
    if (bool wrote; call.type != Type::function) return !k.path_count && quick_action(call, false, wrote, v);
    if (k.path_count)
        return !k.skips_answer && (k.answered || looks_for_answer(k, call.fn)) &&
               answer_laying_frame(k, call, reserve, v);
    if (!may_answer(call)) return false;
    return call.rest ? answer_laying_frame(k, call, reserve, v) : answer_invoke_from_args(k, call, reserve, v);
}

// A target's value stored where finish_set would store it with no one
// hearing of it: false, with nothing done, where finish_set must.
[[gnu::always_inline]] inline bool stored_quietly(const Cell& set, const Cell& v) {
    return !trace::on && !is(v, Type::unset) && store_quiet(set, v);
}
// The end of a call step with a target: its value (on top, above the
// set-word in its frame) stored as finish_set stores it, in place where no
// one hears of it. (A change handler finish_set runs counts itself.)
[[gnu::always_inline]] inline void store_result(const Cell& set, Code& c, Status& st) {
    Cell* base = stack::s.base;
    if (!stored_quietly(set, base[1])) {
        st = finish_set(c);
        return;
    }
    base[0] = base[1];
    stack::unwind();
}

// A call step: its arguments computed, checked and pushed above the callee slot
// and frame a call through its word opens, the callee run, the result in
// the callee slot (after the set-word's frame when it has a target). Status
// through st; ran tells whether the call may have run script code; false,
// with nothing done, where the interpreter must take it.
bool run_call(const Program& p, const steps::Step& s, Code& c, uint32_t index, Status& st, bool& ran) {
    Prepared call;
    if (extended(s) || !prepare_call(p, s.word, s.callee, s.args, s.arg, call)) return false;
    if (stack::s.frame_top + 2 > stack::s.frame_end || stack::s.top + s.args + call.rest + 3 >= stack::s.end)
        return false;
    c.pos = index + s.next;
    stack::check_native_depth();
    uint32_t edits_before = steps::possible_edits;
    bool counts_itself = true;
    Program* found = nullptr;
    Cell* base = stack::s.top;
    Cell v;
    // A frame beyond the arguments is laid once, for the answer and then the
    // run (laid: its callee slot), above the target's cell.
    Cell* laid = nullptr;
    bool answered = false;
    if (may_answer(call)) {
        if (!call.rest) {
            answered = answer_from_args(call, s.target, v, &found);
        } else {
            if (s.target) *base = s.set;  // below the laid cells, a cell the collector may read
            laid = lay_call(call, base + s.target);
            answered = answer_from_frame(call, laid, s.target, v, &found);
        }
    }
    // An answer's value is stored as an assign step stores it (no tracing:
    // it was answered); where it cannot be, the target's frame is opened.
    if (answered && s.target && !is(v, Type::unset) && store_quiet(s.set, v)) {
        *base = v;
        stack::s.top = base + 1;
        return true;
    }
    if (s.target) {
        stack::mark_interp_native(s.set);
        stack::push(s.set);
    }
    if (answered)
        stack::push(v);
    else
        st = call_prepared<false>(call, s.word, counts_itself, found, laid);
    if (st == stack::ok && s.target) store_result(s.set, c, st);
    ran |= !counts_itself || steps::possible_edits != edits_before;
    return true;
}

// In an object other than the one a method's call was made with, the same
// method's copy: objects made from one prototype hold one method's copies
// at one index, and copies already called share its signature, so the call
// lays the frame it was made for. Else nullptr.
// (The value and its signature are read first: a call meeting objects that
// hold other methods fails there, before the word table is read.)
[[gnu::noinline]] const Cell* copy_of_method(const steps::Call& k, Node object) {
    int32_t i = word_index(k.word);
    Node values = context::values(object);
    if (i < 0 || !k.signature || !values || uint32_t(i) >= memory::buffer(values)->length()) return nullptr;
    const Cell* fn = memory::buffer(values)->cells() + i;
    if (!is(*fn, Type::function)) return nullptr;
    const Cell& sig = memory::buffer(callable_more(*fn))->cells()[1];
    if (!is(sig, Type::binary)) return nullptr;
    if (series_node(sig) != k.signature || memory::changes(k.signature) != k.signature_changes) {
        k.other_method = object;
        return nullptr;
    }
    return uint32_t(i) < context::length(object) && word_symbol(context::word_at(object, i)) == word_symbol(k.word)
               ? fn
               : nullptr;
}

// The method a call obj/method finds in the object its head holds now (its
// context into object), or nullptr where the walk must look for it.
[[gnu::always_inline]] inline const Cell* method_of(const steps::Call& k, Node& object) {
    const Cell* head = peek_value(k.path_cells[0]);
    if (!head) return nullptr;
    object = object::context_node(*head);
    if (steps::same_bits(*head, k.object)) [[likely]]
        return holds(k.word, k.callee);
    return is(*head, Type::object) && object != k.other_method ? copy_of_method(k, object) : nullptr;
}

// A call through a path as prepare_call prepares one through its word: its
// head's value (or the object's field) the callee it was made with, its
// arguments checked by the typesets of the frame it was made for.
[[gnu::noinline]] bool prepare_path_call(const Program& p, const steps::Call& k, Prepared& call) {
    memory::Series* s = memory::buffer(k.path);
    if (s->changes != k.path_changes) return false;
#ifdef ZAN_DEBUG
    check_kept(s, k.path_index, k.path_cells, k.path_count, true);
#endif
    const Cell* fnp = k.method ? method_of(k, call.object) : holds(k.word, k.callee);
    if (!fnp) return false;
    // Literals checked when made lie in its frame already.
    for (uint32_t bits = k.computed; bits; bits &= bits - 1) {
        uint32_t a = std::countr_zero(bits);
        const steps::Expr& e = p.expr[k.arg + a];
        if (!e.value(p, e, call.arg[a]) || !typeset::has(k.types[a], type_of(call.arg[a]))) return false;
    }
    call.fn = *fnp;
    call.type = type_of(call.fn);
    call.args = k.args;
    call.rest = k.slots - k.args;
    call.frame = p.frame_cells + k.frame;
    call.shape = nullptr;
    if (call.type != Type::function) return true;
    // A function never called may be a method's copy that has not taken its
    // body yet (its signature is read first): a callee found by its bits
    // alone may be such a copy made where a collected one lay.
    const Cell* more = cells(callable_more(call.fn));
    call.body = more[0];
    return is(more[1], Type::binary);
}

// A prepared call through a path: a function's frame cells laid as the tree
// walk lays them for the refinements named and its body run; a native or
// action run with its refinements where their arguments start.
[[gnu::noinline]] Status call_path(const Prepared& call, const steps::Call& k, bool& counts_itself) {
    int32_t named[max_refinements];
    const int32_t* refs = k.refs ? named : no_refinements;
    if (k.refs) std::copy(no_refinements, no_refinements + max_refinements, named);
    for (uint32_t r = 0; r < k.refs; ++r) named[k.ref_num[r]] = k.ref_at[r];
    if (k.method) enter_object(call.object);
    return call_prepared<false>(call, k.path_cells[k.method], counts_itself, nullptr, lay_call(call, stack::s.top, &k), refs);
}

// An invoke paren's call, prepared where the stacks have room for it and
// the frames the tree walk opens around it (the paren's two and, for an
// operator's right operand, the operator's: `more`): false otherwise, the
// tree walk then raising the overflow where it would.
[[gnu::always_inline]] inline bool prepare_invoke(const Program& p, const steps::Call& k, Prepared& call, uint32_t more) {
    return (k.path_count ? prepare_path_call(p, k, call) : prepare_call(p, k.word, k.callee, k.args, k.arg, call)) &&
           stack::native_room() &&
           stack::s.frame_top + 4 + more <= stack::s.frame_end &&
           stack::s.top + k.args + call.rest + 3 + more < stack::s.end;
}

// An invoke's call run as the tree walk runs it (a paren's counting as
// the paren's two frames): its value pushed at the top. may_edit: the call
// may have changed cells.
[[gnu::always_inline]] inline Status run_invoke(const steps::Call& k, const Prepared& call, bool& may_edit) {
    struct ParenFrames {
        stack::Frame* end = stack::s.frame_end;
        explicit ParenFrames(bool bare) { stack::s.frame_end -= bare ? 0 : 2; }
        ~ParenFrames() { stack::s.frame_end = end; }
    } paren(k.bare);
    uint32_t edits_before = steps::possible_edits;
    bool counts_itself = false;
    Status st = k.path_count ? call_path(call, k, counts_itself) : call_prepared<true>(call, k.word, counts_itself);
    may_edit = !counts_itself || steps::possible_edits != edits_before;
    return st;
}

// An operator whose right operand is an invoke (its call prepared), applied
// to v as the tree walk applies it: the operator held at base (see
// hold_operator), its frame opened above it with v, the call run in it,
// then the operator's fast kind or else its routine (which checks the right
// operand first). The value is left at base, or `routed` tells that the
// routine took it.
[[gnu::always_inline]] inline void invoke_right(const steps::Op& o, const steps::Call& k, const Prepared& call,
                                                Code& c, uint32_t at, Cell* base, Cell& v, Status& st,
                                                bool& may_edit, bool& routed) {
    // Its source, as infix_call takes it: an op! is no action.
    Cell op = make_cell(op_source(o.op), o.op.w1, o.op.w2, o.op.w3), name = o.word;
    Cell* frame = base + 1;
    base[0] = o.op;
    *frame = v;
    stack::s.top = frame;
    stack::mark_interp_native(name);
    stack::s.top = frame + 1;
    c.pos = k.bare ? at - o.at + k.end : at + 2;
    st = run_invoke(k, call, may_edit);
    if (st != stack::ok) return;
    Fast kind = Fast(o.fast);
    routed = trace::on || !quick_apply(kind, v, frame[1]);
    if (routed) {
        // Made with a plain shape: the right operand is checked as fetch_right checks it.
        if (const OpShape* shape = op_shape(op); shape && !typeset::has(shape->e[1], type_of(frame[1])))
            expect_arg(op, name, 1, frame[1]);
        st = apply_infix(op, type_of(op), kind, name);
        if (st != stack::ok) return;
        v = *frame;
    }
    stack::unwind();
    if (routed && trace::on) [[unlikely]]
        trace::emit(trace::event::return_, nullptr, -1, stack::s.top - 1, &name);
    *base = v;
    stack::s.top = base + 1;
}

// --- calls steps answered whole ---------------------------------------------------------
// A calls step whose every call was answered from the body program kept
// with it (Call::answered) is tried from then on as a value or assign step:
// its calls answered so change no cell and run nothing, so that its value
// needs no frame. Where one is not answered so, nothing has happened, and
// run_calls takes the step.

// An invoke's call answered from the program kept with it (see
// answer_invoke_at), with `more` frames the tree walk opens around it
// besides its paren's: false, with nothing done, where it is not.
[[gnu::always_inline]] inline bool kept_answer(const Program& p, const steps::Call& k, uint32_t more, Cell& v) {
    Prepared call;
    Program* q = k.answered;
    if (!q || !prepare_invoke(p, k, call, more) || call.type != Type::function) return false;
    Cell* frame = lay_call(call, stack::s.top, &k) + 1;
    Cell* top = stack::s.top;
    stack::s.top = frame + call.args + call.rest;
    int64_t room;
    bool answered = answer_room((k.bare ? 0 : 2) + more, room) &&
                    answers_alone<true>(*q, series_node(call.body), series_index(call.body)) &&
                    answer_alone(*q, call.fn, frame, v, room);
    stack::s.top = top;
    return answered;
}

// An operand's value as quick reads it, an invoke's answered (kept_answer).
[[gnu::always_inline]] inline bool answered_operand(const Program& p, const steps::Operand& o, uint32_t more,
                                                    Cell& v) {
    return o.read == steps::Read::invoke ? kept_answer(p, p.call[o.expr], more, v) : read_any(p, o, v);
}

// A calls step's value, its calls answered (see kept_answer), stored (with
// a target) and left at base, as an assign or value step's is; false, with
// nothing done, where the step must be run.
template <bool Target>
[[gnu::noinline, gnu::no_stack_protector]] bool answered_calls(const Program& p, const steps::Step& s, Cell* base) {
    const steps::Expr& e = s.expr;
    Cell v;
    if (base + 1 >= stack::s.end || extended(s) || !answered_operand(p, e.first, Target, v)) return false;
    for (const steps::Op *o = p.op + e.first_op, *last = o + e.ops; o < last; ++o) {
        Cell r;
        if (!holds(o->word, o->op) || !answered_operand(p, o->right, 1 + Target, r) ||
            !quick_apply(Fast(o->fast), v, r))
            return false;
    }
    if (Target && !stored_quietly(s.set, v)) return false;
    *base = v;
    stack::s.top = base + 1;
    return true;
}

// Whether each call of a calls step has a body program kept (see
// Call::answered) and its other operands have code of their own.
bool answers_kept(const Program& p, const steps::Expr& e) {
    return all_operands(p, e, [&](const steps::Operand& o) {
        return o.read == steps::Read::invoke ? p.call[o.expr].answered != nullptr
                                         : o.read != steps::Read::paren || p.expr[o.expr].value;
    });
}

// A calls step run with every call answered: tried from then on as
// answered_calls takes it, where each call has its body program kept; its
// program then taken as coded where every step has code of its own.
[[gnu::noinline]] void answer_next_time(Program& p, steps::Step& s) {
    if (s.run || !answers_kept(p, s.expr)) return;
    s.run = s.target ? &answered_calls<true> : &answered_calls<false>;
    if (p.step[p.steps - 1].next == p.length &&
        std::all_of(p.step, p.step + p.steps, [](const steps::Step& x) { return x.run != nullptr; }))
        p.coded = true;
}

// A calls step: its operands read and its invoke parens run as the tree
// walk runs them, in the frames it opens for them; the value left at base.
// Before a call has run, false (nothing done) where the interpreter must
// take the whole step. After it, whatever the steps cannot take (the cells
// changed, an operator rebound, a value quick would not take) the tree walk
// takes over from where the expression got to, and c.pos tells where the
// step ended. ran tells whether a call may have run script code. (No stack
// check, as the steps' codes: its locals are cells and flags its own code
// and its callees write.)
[[gnu::noinline, gnu::no_stack_protector]] bool run_calls(Program& p, const steps::Step& s, Code& c, uint32_t index, Status& st,
                                  bool& ran) {
    if (extended(s)) return false;
    Cell* base = stack::s.top;
    const steps::Expr& e = s.expr;
    Cell v;
    bool called = false, may_edit = false;
    // A target's frame, opened as the tree walk opens it, before the first call.
    uint32_t more = s.target;
    auto open_target = [&] {
        if (!more) return;
        more = 0;
        stack::mark_interp_native(s.set);
        stack::push(s.set);
        base = stack::s.top;
    };
    // The tree walk takes the expression over from cell `from`, v its value so far.
    auto take_over = [&](uint32_t from) {
        ran = true;
        st = walk_on(c, from, base, v);
        if (st == stack::ok && s.target) st = finish_set(c);
        return true;
    };
    if (e.first.read == steps::Read::invoke) {
        Prepared call;
        const steps::Call& k = p.call[e.first.expr];
        if (!prepare_invoke(p, k, call, more)) return false;
        if (!invoke_answered(k, call, more, v)) {
            open_target();
            c.pos = k.bare ? index + k.end : index + s.start + 1 + s.target;
            st = run_invoke(k, call, may_edit);
            ran |= may_edit;
            if (st != stack::ok) return true;
            v = *base;
            called = true;
        }
    } else if (!read_any(p, e.first, v)) {
        return false;
    }
    for (const steps::Op *o = p.op + e.first_op, *last = o + e.ops; o < last; ++o) {
        uint32_t at = index + o->at;
        if (may_edit) {
            if (trace::on || !still_matches(p, c, index)) return take_over(at);
            may_edit = false;
        }
        bool same = holds(o->word, o->op);
        Prepared call;
        if (same && o->right.read == steps::Read::invoke) {
            bool routed = false;
            const steps::Call& k = p.call[o->right.expr];
            if (number(v) && prepare_invoke(p, k, call, 1 + more)) {
                if (Cell r, w = v; invoke_answered(k, call, 1 + more, r) && quick_apply(Fast(o->fast), w, r)) {
                    v = w;
                    continue;
                }
                open_target();
                invoke_right(*o, k, call, c, at, base, v, st, may_edit, routed);
                ran |= may_edit;
                called = true;
                if (st != stack::ok) return true;
                if (!routed) continue;
                return take_over(o + 1 < last ? index + o[1].at : index + s.next);
            }
        } else if (Cell r; same && read_any(p, o->right, r) && quick_apply(Fast(o->fast), v, r)) {
            continue;
        }
        if (!called) return false;
        return take_over(at);
    }
    // A call may have edited the cells after the step, or made its next word an operator.
    if ((may_edit && (trace::on || !still_matches(p, c, index))) || extended(s)) {
        if (!called) return false;
        return take_over(index + s.next);
    }
    // Where every call was answered, a target is stored as an assign step
    // stores it, and the step may be answered whole from its next run.
    bool stored = more && stored_quietly(s.set, v);
    if (!stored) open_target();
    *base = v;
    stack::s.top = base + 1;
    c.pos = index + s.next;
    if (!stored) {
        if (s.target) store_result(s.set, c, st);
    } else if (!s.run) [[unlikely]] {
        answer_next_time(p, p.step[&s - p.step]);
    }
    return true;
}

// The branch a control step chose, run as the native runs it: the native's
// callee slot and frame holding its arguments, the block run there (as
// natives::run_catching_exits runs it).
[[gnu::noinline]] Status run_chosen(const Cell& fn, const Cell& name_at, const Cell& cond, const Cell* branches,
                                    uint32_t n, uint32_t chosen) {
    Cell name = name_at;  // read in place: the branch may move the block
    Cell args[2] = {branches[0], n > 2 ? branches[1] : Cell{}};
    Cell* callee_slot = stack::push(fn);
    stack::mark_interp_native(name);
    stack::push(cond);
    for (uint32_t i = 0; i + 1 < n; ++i) stack::push(args[i]);
    Status st;
    try {
        st = run_block<Made::in_place>(args[chosen - 1], {.leave = Leave::in_result_slot});
    } catch (const unwind::Thrown& t) {
        st = stack::status_of(t);
    }
    if (st != stack::ok) return st;
    return return_to_callee_slot(callee_slot, name);
}

// The value of a control step's branch kept as the expression e (+ 1), where its code answers.
[[gnu::noinline]] bool valued_branch(const Program& p, uint8_t e, Cell& v) {
    return e && p.expr[e - 1].value(p, p.expr[e - 1], v);
}

// The branch cond chooses of a control step, its condition computed and
// checked: a branch not chosen, or chosen and kept as one expression whose
// code answers, needs no frame (nothing in it can fail or be seen): its
// value is pushed; the others run as the native runs them. ran tells
// whether a branch ran and may have changed cells: one that may have a
// program and ran adding no possible edit did not.
[[gnu::always_inline]] inline bool run_chosen_branch(const Program& p, const steps::Step& s, const Cell& cond, Code& c,
                                                     uint32_t index, Status& st, bool& ran) {
    c.pos = index + s.next;
    stack::check_native_depth();
    st = stack::ok;
    uint32_t chosen = chosen_branch(s.slot, cond);
    Cell value = none_cell();
    const Cell* branches = p.cells + s.branches;
    if (chosen && !valued_branch(p, s.valued[chosen - 1], value)) {
        bool counts_itself = block_programmable(branches[chosen - 1]);
        uint32_t edits_before = steps::possible_edits;
        st = run_chosen(s.callee, s.word, cond, branches, control::arity(s.slot), chosen);
        ran |= !counts_itself || steps::possible_edits != edits_before;
        return true;
    }
    stack::push(value);
    return true;
}

// A control step whose condition is a call (see make_called_condition). A
// call answered without a run needs no frame: its branch is chosen as any
// control step's. Otherwise the native's frame is opened first and the call
// runs in it, as the tree walk runs them; then the native runs, its blocks
// from the cells kept, or fetched as the walk fetches them where the call
// may have changed the block (c.pos tells where the step ended then).
[[gnu::noinline]] bool run_called_control(Program& p, const steps::Step& s, Code& c, uint32_t index, Status& st,
                                          bool& ran) {
    const steps::Call& k = p.call[s.expr.first.expr];
    Prepared call;
    if (trace::on || !holds(s.word, s.callee) || extended(s) || stack::s.top + control::most + 1 >= stack::s.end ||
        !prepare_invoke(p, k, call, 2))
        return false;
    if (Cell cond; invoke_answered(k, call, 2, cond))
        return typeset::has(s.types, type_of(cond)) && run_chosen_branch(p, s, cond, c, index, st, ran);
    const Cell fn = s.callee, name = s.word;
    stack::check_native_depth();
    Cell* callee_slot = stack::push(fn);
    stack::mark_interp_native(name);
    c.pos = index + k.end;
    bool may_edit = false;
    st = run_invoke(k, call, may_edit);
    ran = true;
    if (st != stack::ok) return true;
    if (const Cell& cond = stack::s.top[-1]; !typeset::has(s.types, type_of(cond))) [[unlikely]]
        expect_arg(fn, name, 0, cond);
    uint32_t arity = control::arity(s.slot);
    if (may_edit && (trace::on || !still_matches(p, c, index))) {
        const FuncShape* shape = func_shape(fn);
        for (uint32_t i = 1; i < arity; ++i)
            if ((st = fetch_argument(fn, shape ? shape->e[i] : s.types, i, c, name)) != stack::ok) return true;
    } else {
        c.pos = index + s.next;
        // A branch not chosen, or one whose code answers, needs no run: the
        // native's value without it.
        Cell value = none_cell();
        if (uint32_t chosen = chosen_branch(s.slot, stack::s.top[-1]);
            !trace::on && (!chosen || valued_branch(p, s.valued[chosen - 1], value))) {
            stack::reset_last(value);
            st = return_to_callee_slot(callee_slot, name);
            return true;
        }
        for (uint32_t i = 1; i < arity; ++i) stack::push(p.cells[s.branches + i - 1]);
    }
    if (trace::on) [[unlikely]]
        trace::emit(trace::event::call, nullptr, -1, &fn, &name);
    if ((st = run_fetched(fn, Type::native, no_refinements, 0)) != stack::ok) return true;
    st = return_to_callee_slot(callee_slot, name);
    return true;
}

// if, unless or either: the condition computed and checked as fetch_arg
// checks it, and the branch it chooses run by run_chosen_branch. A return
// is the tree walk's (its step is kept for answers).
[[gnu::always_inline]] inline bool run_control(const Program& p, const steps::Step& s, Code& c, uint32_t index,
                                               Status& st, bool& ran) {
    const Cell* fnp = s.slot != control::return_ ? holds(s.word, s.callee) : nullptr;
    Cell cond;
    // (The room: for the native's frame, its callee slot and its arguments.)
    if (!fnp || !s.expr.value(p, s.expr, cond) || !typeset::has(s.types, type_of(cond)) || extended(s) ||
        stack::s.frame_top >= stack::s.frame_end || stack::s.top + control::most + 1 >= stack::s.end)
        return false;
    return run_chosen_branch(p, s, cond, c, index, st, ran);
}

}  // namespace

// --- call steps of actions done in place --------------------------------------------

namespace {

// Whether a write into the series of node n leaves p's kept cells as they
// are: n is neither its block's nor a kept paren's or path's.
bool beside_program(const Program& p, Node n) {
    if (n == p.node) return false;
    for (uint32_t i = 0; i < p.parens; ++i)
        if (p.paren[i].node == n) return false;
    for (uint32_t i = 0; i < p.calls; ++i)
        if (p.call[i].path_count && p.call[i].path == n) return false;
    return true;
}

// A call step of an action whose common case is done in place (see
// quick_action): its value left at base, or stored through its target
// first, with no frame; false, with nothing done, where run_call must take
// it. A write counts as a possible edit, for the runs around to check their
// cells; into p's own cells, or with a target (whose store may be refused
// after it), it is run_call's.
template <bool Target>
[[gnu::no_stack_protector]] bool action_call_step(const Program& p, const steps::Step& s, Cell* base) {
    Prepared call;
    Cell v;
    bool wrote = false;
    if (base + 1 >= stack::s.end || extended(s) || !prepare_call(p, s.word, s.callee, s.args, s.arg, call))
        return false;
    bool writes = !Target && dispatch::quick(callable_code(call.fn)).writes &&
                  beside_program(p, series_node(call.arg[0]));
    if (!quick_action(call, writes, wrote, v)) return false;
    if (wrote) ++steps::possible_edits;
    if (Target && (is(v, Type::unset) || !store_quiet(s.set, v))) return false;
    *base = v;
    stack::s.top = base + 1;
    return true;
}

}  // namespace

namespace walk {

steps::StepFn action_step(const Program& p, const steps::Step& s) {
    if (!is(s.callee, Type::action) || !dispatch::quick(callable_code(s.callee)).fn || !s.args) return nullptr;
    const steps::Expr& e = p.expr[s.arg];
    Cell series;
    if (e.ops || !(e.first.read == steps::Read::word || e.first.read == steps::Read::literal) ||
        !e.value(p, e, series) || !block::quick::takes(series))
        return nullptr;
    return s.target ? &action_call_step<true> : &action_call_step<false>;
}

// The steps of p over the cells of c from s (a step whose code was tried
// and did not answer: `tried`), then the rest of the block by the
// interpreter from where they stopped.
// Whatever may run script code or leaves the steps adds to steps::possible_edits (a
// run ended by an exit is not taken as unedited: see run_frameless). (No
// stack check, as run_calls.)
[[gnu::noinline, gnu::no_stack_protector]] Status run_steps(Program& p, Code& c, Cell* base, const steps::Step* s, const steps::Step* tried) {
    steps::Pin pin(p);
    uint32_t index = c.pos;
    bool ran = false;  // something since the last check may have run script code
    const steps::Step* last = p.step + p.steps;
    for (; s < last; ++s) {
        if (ran) {
            ++steps::possible_edits;
            c.pos = index + s->start;
            if (trace::on || !still_matches(p, c, index)) [[unlikely]]
                break;
            ran = false;
        }
        if (s->run && s != tried && s->run(p, *s, base)) continue;
        if (s->kind >= steps::Kind::call) {
            c.pos = c.start = index + s->start;
            stack::s.top = base;
            Status st = stack::ok;
            bool done;
            if (s->kind == steps::Kind::control) {
                done = run_control(p, *s, c, index, st, ran);
            } else if (s->kind == steps::Kind::call) {
                done = run_call(p, *s, c, index, st, ran);
            } else if (s->kind == steps::Kind::called) {
                done = run_called_control(p, *s, c, index, st, ran);
                // Its blocks fetched from changed cells, it ended elsewhere.
                if (done && st == stack::ok && c.pos != index + s->next) break;
            } else {
                // Its own flags: the others' stay in registers.
                Status calls_st = stack::ok;
                bool calls_ran = false;
                done = run_calls(p, *s, c, index, calls_st, calls_ran);
                st = calls_st;
                ran |= calls_ran;
                // Taken over by the tree walk, it ended elsewhere.
                if (done && st == stack::ok && c.pos != index + s->next) break;
            }
            if (st != stack::ok) {
                // An exit out of a run branch or call: what ran is counted
                // here (a short block runs without counting itself).
                if (ran) ++steps::possible_edits;
                return st;
            }
            if (done) continue;
        }
        // The interpreter's: from the step's first cell, to where it ends now.
        ++steps::possible_edits;
        c.pos = c.start = index + s->start;
        stack::s.top = base;
        if (Status st = eval_value(c, *value_at(c, c.pos)); st != stack::ok) return st;
        ran = true;
        if (c.pos != index + s->next) break;
    }
    if (s == last) {
        c.pos = index + last[-1].next;
        if (c.pos == index + p.count) {
            if (ran) ++steps::possible_edits;
            return stack::ok;
        }
        // Past the program's steps: the rest by its form.
        ++steps::possible_edits;
        return run_by_form(c, base);
    }
    // The rest by the interpreter, from where the steps stopped.
    ++steps::possible_edits;
    return interpret_rest(c, base);
}

// The steps of p over the cells of c (checked the program's), each by its
// own code: they run no script code and make no program (nothing can refill
// p meanwhile). From the first that does not answer, run_steps takes the
// rest, checking.
[[gnu::noinline]] Status run_coded(Program& p, Code& c, Cell* base) {
    for (const steps::Step *s = p.step, *last = p.step + p.steps; s < last; ++s)
        if (!s->run(p, *s, base)) [[unlikely]]
            return run_steps(p, c, base, s, s);
    c.pos += p.count;
    return stack::ok;
}

// (Nothing but the choice here, so that it needs no frame of its own.)
[[gnu::noinline]] Status run_program(Program& p, Code& c, Cell* base) {
    return p.coded ? run_coded(p, c, base) : run_steps(p, c, base, p.step, nullptr);
}

}  // namespace walk

}  // namespace zan::interp
