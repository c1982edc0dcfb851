// The natives table and the loop steps. The natives live in their own files:
// control, exits and functions in natives_control.cpp, natives_exits.cpp and
// natives_functions.cpp; comparison and math, text and encoding, system and
// constructors in natives_math.cpp, natives_text.cpp and natives_system.cpp.
//
// A native runs with its frame on top: operands at the base, result into the
// base. Natives that evaluate blocks hand back the status of the evaluation.
#include "evaluator/natives.h"

#include <cstring>

#include "datatypes/block.h"
#include "datatypes/block_sort.h"
#include "datatypes/context.h"
#include "datatypes/logic.h"
#include "datatypes/mold.h"
#include "datatypes/runtime_words.h"
#include "datatypes/string.h"
#include "datatypes/string_search.h"
#include "datatypes/symbol.h"
#include "evaluator/dispatch.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives_control.h"
#include "evaluator/natives_exits.h"
#include "evaluator/natives_functions.h"
#include "evaluator/natives_math.h"
#include "evaluator/natives_system.h"
#include "evaluator/natives_text.h"
#include "evaluator/trace.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/output.h"

namespace zan::natives {

using stack::Status;

namespace {

// The position in this list is the native's number, and the natives pass that number to check_args
// as a literal (n_if passes 1, n_reduce 35), so inserting or moving a word breaks them. Slot 0 is
// null so that 0 can mean no native. Each later slot must hold a string, because index_from
// compares them all without a null test.
const char* const words[native_count + 1] = {
    nullptr,      "if",          "unless",       "either",     "any",          "all",
    "while",      "until",       "loop",         "repeat",     "forever",      "foreach",
    "forall",     "remove-each", "func",         "function",   "does",         "has",
    "switch",     "case",        "do",           "get",        "set",          "print",
    "prin",       "equal?",      "not-equal?",   "strict-equal?", "lesser?",   "greater?",
    "lesser-or-equal?", "greater-or-equal?", "same?", "not",   "type?",        "reduce",
    "compose",    "stats",       "bind",         "in",         "parse",        "union",
    "intersect",  "unique",      "difference",   "exclude",    "complement?",  "dehex",
    "enhex",      "negative?",   "positive?",    "max",        "min",          "shift",
    "to-hex",     "sine",        "cosine",       "tangent",    "arcsine",      "arccosine",
    "arctangent", "arctangent2", "NaN?",         "log-2",      "log-10",       "log-e",
    "exp",        "square-root", "construct",    "value?",     "try",          "uppercase",
    "lowercase",  "as-pair",     "as-point2D",   "as-point3D", "as-money",     "break",
    "continue",   "exit",        "return",       "throw",      "catch",        "extend",
    "debase",     "to-local-file", "wait",       "checksum",   "unset",        "new-line",
    "new-line?",  "enbase",      "context?",     "set-env",    "get-env",      "list-env",
    "now",        "sign?",       "as",           "call",       "zero?",        "size?",
    "browse",     "compress",    "decompress",   "recycle",    "transcode",    "apply",
};

// Zero-filled at start, so entry answers nullptr for every slot until init_table runs, and
// afterwards for slots 108 to 120 until set_entry fills them.
Fn table[table_size + 1] = {};

// Fills the slots of words without a routine, so calling one raises an error instead of jumping
// through a null pointer. There is no status to return because fire leaves by raising.
Status not_done(int32_t, const int32_t*) { errors::fire(errors::id::not_done); }

}  // namespace

// A null answer covers both an index outside 1 to 120 and a slot nobody has filled.
Fn entry(int index) { return index >= 1 && index <= table_size ? table[index] : nullptr; }

// The limit here is native_count, not table_size: slots 108 to 120 can hold a routine but have no
// word.
const char* word(int index) { return index >= 1 && index <= native_count ? words[index] : nullptr; }

namespace {

// The search starts after `after` and wraps around.
int index_from(const char* w, int after) {
    for (int k = 1; k <= native_count; ++k) {
        // Maps k = 1..107 onto the slots after `after`, back through 1 and ending at `after`
        // itself. With after = 5 the order is 6, 7, ... 107, 1, ... 5; with after = 107 it begins
        // at 1. Slot 0 is never compared.
        int i = (after + k - 1) % native_count + 1;
        if (std::strcmp(words[i], w) == 0) return i;
    }
    return 0;
}

}  // namespace

int index_of(const char* w) { return index_from(w, 0); }

// Must run after init_table, whose first run overwrites slots 1 to 107. An index out of range is
// ignored without an error.
void set_entry(int index, Fn fn) {
    if (index >= 1 && index <= table_size) table[index] = fn;
}

namespace {

// sort/compare with a function: the sorts call back here for each pair. The
// values go onto the value stack so the collector sees them during the call;
// an exit out of the comparator crosses the sort as the unwinding exception.
Cell call_comparator(const Cell& function, const Cell& first, const Cell& second) {
    // The top is saved before the pushes and put back after the call, so a long sort does not grow
    // the value stack with each pair compared.
    Cell* top = stack::s.top;
    Cell* args = stack::push(first);
    stack::push(second);
    uint32_t name = word_symbol(runtime_words::word(runtime_words::Word::compare_callback_frame));
    // A sort has no way to pass a status on, so one other than ok must leave as an exception here,
    // before the result is read.
    stack::raise_status(interp::call(function, args, 2, name));
    // Copied out while still on the stack, since lowering the top gives up its slot.
    Cell result = stack::s.top[-1];
    stack::s.top = top;
    return result;
}

}  // namespace

// Fills the table in two passes, first not_done everywhere and then the routines that exist, and
// hands the comparator to both sorts. Later calls do nothing, so they cannot wipe out what
// set_entry registered in between.
void init_table() {
    static bool made = false;
    if (made) return;
    made = true;
    for (int i = 1; i <= native_count; ++i) table[i] = not_done;
    struct Built {
        const char* word;
        Fn fn;
    };
    // Pairs each routine with its word rather than its number, so the order of rows affects only
    // the speed of the lookup. The comparison natives share one template, told apart by the
    // operation code.
    const Built built[] = {
        {"if", n_if},
        {"unless", n_unless},
        {"either", n_either},
        {"any", n_any},
        {"all", n_all},
        {"while", n_while},
        {"until", n_until},
        {"loop", n_loop},
        {"repeat", n_repeat},
        {"forever", n_forever},
        {"foreach", n_foreach},
        {"forall", n_forall},
        {"remove-each", n_remove_each},
        {"func", n_func},
        {"function", n_function},
        {"does", n_does},
        {"has", n_has},
        {"switch", n_switch},
        {"case", n_case},
        {"do", n_do},
        {"get", n_get},
        {"set", n_set},
        {"type?", n_type_q},
        {"reduce", n_reduce},
        {"compose", n_compose},
        {"bind", n_bind},
        {"in", n_in},
        {"construct", n_construct},
        {"value?", n_value_q},
        {"extend", n_extend},
        {"unset", n_unset},
        {"new-line", n_new_line},
        {"new-line?", n_new_line_q},
        {"context?", n_context_q},
        {"as", n_as},
        {"apply", n_apply},
        {"print", n_print},
        {"prin", n_prin},
        {"equal?", n_compare<dispatch::code::equal>},
        {"not-equal?", n_compare<dispatch::code::not_equal>},
        {"strict-equal?", n_compare<dispatch::code::strict_equal>},
        {"lesser?", n_compare<dispatch::code::lesser>},
        {"greater?", n_compare<dispatch::code::greater>},
        {"lesser-or-equal?", n_compare<dispatch::code::lesser_or_equal>},
        {"greater-or-equal?", n_compare<dispatch::code::greater_or_equal>},
        {"same?", n_compare<dispatch::code::same>},
        {"not", n_not},
        {"try", n_try},
        {"break", n_break},
        {"continue", n_continue},
        {"exit", n_exit},
        {"return", n_return},
        {"throw", n_throw},
        {"catch", n_catch},
        {"negative?", n_negative_q},
        {"positive?", n_positive_q},
        {"sign?", n_sign_q},
        {"zero?", n_zero_q},
        {"NaN?", n_nan_q},
        {"max", n_max},
        {"min", n_min},
        {"shift", n_shift},
        {"to-hex", n_to_hex},
        {"sine", n_sine},
        {"cosine", n_cosine},
        {"tangent", n_tangent},
        {"arcsine", n_arcsine},
        {"arccosine", n_arccosine},
        {"arctangent", n_arctangent},
        {"arctangent2", n_arctangent2},
        {"log-2", n_log_2},
        {"log-10", n_log_10},
        {"log-e", n_log_e},
        {"exp", n_exp},
        {"square-root", n_square_root},
        {"stats", n_stats},
        {"parse", n_parse},
        {"union", n_union},
        {"intersect", n_intersect},
        {"unique", n_unique},
        {"difference", n_difference},
        {"exclude", n_exclude},
        {"complement?", n_complement_q},
        {"dehex", n_dehex},
        {"enhex", n_enhex},
        {"debase", n_debase},
        {"enbase", n_enbase},
        {"uppercase", n_uppercase},
        {"lowercase", n_lowercase},
        {"to-local-file", n_to_local_file},
        {"checksum", n_checksum},
        {"compress", n_compress},
        {"decompress", n_decompress},
        {"transcode", n_transcode},
        {"wait", n_wait},
        {"now", n_now},
        {"set-env", n_set_env},
        {"get-env", n_get_env},
        {"list-env", n_list_env},
        {"call", n_call},
        {"browse", n_browse},
        {"size?", n_size_q},
        {"recycle", n_recycle},
        {"as-pair", n_as_pair},
        {"as-point2D", n_as_point2d},
        {"as-point3D", n_as_point3d},
        {"as-money", n_as_money},
    };
    // The entries mostly follow the words' order: each is looked for after
    // the last one found, a hundred comparisons at every start, not thousands.
    int at = 0;
    // After "set" at 22, "type?" at 34 takes 12 comparisons. After "apply" at 107, "print" wraps
    // around and is found at 23 after 23 comparisons.
    for (const Built& b : built) {
        at = index_from(b.word, at);
        table[at] = b.fn;
    }
    block::set_compare_callback(call_comparator);
    string::set_compare_callback(call_comparator);
}

// --- loop steps -------------------------------------------------------------------------

bool foreach_next() {
    // Both slots belong to the loop and lie below the base, so the position advanced here lasts
    // from one step to the next.
    Cell* series = stack::s.base - 2;
    Cell* word = stack::s.base - 1;
    if (is(*series, Type::block) || is(*series, Type::paren)) {
        Node n = series_node(*series);
        memory::Series* s = memory::buffer(n);
        uint32_t len = (s->tail - s->head) / sizeof(Cell);
        if (series_index(*series) >= len) return false;
        Cell v = s->cells()[series_index(*series)];
        series->w1++;
        context::set(*word, v);
        return true;
    }
    // Action 36 serves as the count of values left from the current position; zero or less ends
    // the loop. Other series have no cells to read directly, so pick fetches the value at offset
    // 1, the current one, and leaves it in the first pushed slot. It is copied before both slots
    // are popped.
    int32_t len = dispatch::get_action<36>(*series)(*series);
    if (len <= 0) return false;
    Cell* pair = stack::push(*series);
    stack::push(integer_cell(1));
    dispatch::pick(pair);
    Cell v = *pair;
    stack::pop(2);
    series->w1++;
    context::set(*word, v);
    return true;
}

// Works on the value held by the word itself, not on a copy, so a position changed by the body
// counts. With `advance` the step comes first and the test sees the new position. An image's end
// is the product of the two 16-bit halves of w3: halves of 4 and 3 put the tail at index 12.
bool loop_at_tail(bool advance) {
    Cell* word = stack::s.base - 1;
    Cell* v = context::get(*word);
    if (advance) v->w1++;
    if (is(*v, Type::image)) return v->w1 >= (v->w3 & 0xFFFF) * (v->w3 >> 16);
    int32_t len = dispatch::get_action<36>(*v)(*v);
    return len <= 0;
}

// Stores the series kept below the base in the word. As loop_at_tail moves only the word's value,
// that slot still has its own position, and the word returns to it.
void forall_set() { context::set(stack::s.base[-1], stack::s.base[-2]); }

// Rewrites a float count in place, so later steps can read the base as an integer. By loop_count's
// rules 3.9 becomes 3, NaN becomes 0 and 1e10 becomes 2147483647. An integer is left as it is.
void loop_count_to_integer() {
    if (is(*stack::s.base, Type::float_)) *stack::s.base = integer_cell(loop_count(*stack::s.base));
}

// Counts on from the word's present value, so a body that sets the word to 10 gets 11 next;
// n_repeat instead stores its own run number. The value must still be an integer, as int_of is
// applied without a type test. A word in an object is stored through context::set, any other
// directly in its cell.
void repeat_next(Cell& word) {
    Cell* v = context::get(word);
    Cell next = integer_cell(int_of(*v) + 1);
    if (context::kind_of(word_context(word)) == context::Kind::object)
        context::set(word, next);
    else
        *v = next;
}

}  // namespace zan::natives
