// Runtime initialisation, in dependency order: memory and the root block, the
// datatype rows, symbols and the global context, the value and call stacks,
// the action and natives tables, the interpreter and tracing, the datatype
// words, the C++ registries, then the boot image, decoded with the collector
// held off: it holds every global word's value as the boot scripts left it
// when zan-bootgen ran them. Last come the values that depend on the run:
// the directory, the cache, the command line.
#include "boot/init.h"
#include "boot/heap_snapshot.h"
#include "boot/run.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/services.h"
#include "codecs/zanbin.h"
#include "console/tty.h"
#include "console/window.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/file.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/runtime_words.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "evaluator/datatype_callbacks.h"
#include "evaluator/dispatch.h"
#include "evaluator/interpreter.h"
#include "evaluator/lexer.h"
#include "evaluator/natives.h"
#include "evaluator/routines.h"
#include "evaluator/stack.h"
#include "evaluator/trace.h"
#include "gui/backend/backend.h"
#include "gui/backend/event.h"
#include "gui/backend/render.h"
#include "library/library.h"
#include "library/system.h"
#include "platform/services.h"
#include "platform/text.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/output.h"
#include "runtime/ownership.h"
#include "runtime/platform.h"
#include "runtime/random.h"

// The boot image, linked in by the build; the image generator links an
// empty one of its own.
extern "C" {
extern const unsigned char zan_boot_image[];
extern const unsigned long zan_boot_image_size;
}

namespace zan::boot {

namespace {

void set_global(const char* name, const Cell& value) {
    Cell w = context::add_global(symbol::make(name), false, false);
    context::set(w, value);
}

// The datatype words, integer! and the others: one per type id, registered
// yet or not, so that specs may name every type.
void define_datatype_words() {
    for (int t = 1; t <= int(Type::event); ++t)
        set_global(std::string(datatype::name(Type(t))).c_str(), datatype_cell(Type(t)));
}

// The boot typesets, in definition order: each row's members, then the
// earlier rows it unites. Natives' specs name them, so they exist before any
// native is made.
void define_typesets() {
    struct Set {
        const char* name;
        std::vector<Type> types;
        std::vector<const char*> unites;
    };
    using T = Type;
    const Set sets[] = {
        {"internal!", {T::unset}, {}},
        {"external!", {T::event}, {}},
        {"number!", {T::integer, T::float_, T::percent}, {}},
        {"planar!", {T::pair, T::point2d}, {}},
        {"any-point!", {T::point2d, T::point3d}, {}},
        {"scalar!", {T::money, T::char_, T::pair, T::tuple, T::time, T::date}, {"number!", "any-point!"}},
        {"any-word!", {T::word, T::set_word, T::lit_word, T::get_word}, {}},
        {"all-word!", {T::refinement, T::issue}, {"any-word!"}},
        {"any-list!", {T::block, T::paren, T::hash}, {}},
        {"any-path!", {T::path, T::lit_path, T::set_path, T::get_path}, {}},
        {"any-block!", {}, {"any-path!", "any-list!"}},
        {"any-function!", {T::native, T::action, T::op, T::function, T::routine}, {}},
        {"any-object!", {T::object, T::error, T::port}, {}},
        {"any-string!", {T::string, T::file, T::url, T::tag, T::email, T::ref}, {}},
        {"series!", {T::binary, T::image, T::vector}, {"any-block!", "any-string!"}},
        {"immediate!", {T::none, T::logic, T::datatype, T::typeset, T::handle, T::date},
         {"scalar!", "all-word!"}},
        {"default!", {T::map, T::bitset},
         {"series!", "immediate!", "any-object!", "external!", "any-function!"}},
        {"any-type!", {}, {"default!", "internal!"}},
    };
    for (const Set& s : sets) {
        Cell ts = typeset::make();
        for (Type m : s.types) typeset::add(ts, m);
        for (const char* other : s.unites) {
            const Cell* o = context::get_by_symbol(symbol::make(other), context::global());
            ts.w1 |= o->w1;
            ts.w2 |= o->w2;
            ts.w3 |= o->w3;
        }
        set_global(s.name, ts);
    }
}

// The image's pages read in in one call: the decode reads every byte of it,
// which met a fault every sixteen pages.
void map_image(std::string_view bytes) {
    auto from = reinterpret_cast<uintptr_t>(bytes.data()) & ~uintptr_t(4095);
    auto to = reinterpret_cast<uintptr_t>(bytes.data() + bytes.size());
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ);
}

// The C heap's next pages mapped in one call: the registries and the
// decode's tables take some 80 KB of it from its top, met a fault a page.
// A block that size comes from the top; its pages stay with the heap when
// it goes back.
void map_c_heap() {
    constexpr size_t filled = 80u << 10;
    void* block = std::malloc(filled);
    if (!block) return;
    auto from = (reinterpret_cast<uintptr_t>(block) + 4095) & ~uintptr_t(4095);
    auto to = (reinterpret_cast<uintptr_t>(block) + filled) & ~uintptr_t(4095);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    std::free(block);
}

using Clock = std::chrono::steady_clock;
bool show_times = false;

// Where a phase starts: the wall clock, the process's CPU time (its own
// threads, user and system) and its minor page faults, pages mapped ahead
// in one call counted one each.
struct Mark {
    Clock::time_point wall;
    double cpu_ms = 0;
    long faults = 0;
    static Mark now() {
        Mark m;
        m.wall = Clock::now();
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        m.cpu_ms = double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
        rusage use{};
        getrusage(RUSAGE_SELF, &use);
        m.faults = use.ru_minflt;
        return m;
    }
};
Mark phase_start;

// system/a/b: value, evaluated, so that the object's change handlers run
// and its series know their owner.
void set_system(const char* field, const char* sub, const Cell& value_in) {
    Cell value = value_in, code, path;
    collector::Root k0(value), k1(code), k2(path);
    block::make_at(path, 3);
    block::rs_append(path, context::add_global(symbol::make("system"), true, false));
    for (const char* name : {field, sub}) {
        Cell w = make_cell(Type::word, 0, symbol::make(name), uint32_t(-1));
        block::rs_append(path, w);
    }
    set_type(path, Type::set_path);
    block::make_at(code, 2);
    block::rs_append(code, path);
    block::rs_append(code, value);
    Cell* held = stack::push(code);
    stack::raise_status(interp::run_block(*held));
    stack::s.top = held;
}

Cell utf8_string(std::string_view text) { return platform::text::decode(text, false); }

// Where the command-line text's second argument starts: past the first run of
// blanks and tabs outside double quotes (the text's end when there is none).
// The split is extract-boot-args' (library/thru.zan); quotes, blanks and tabs
// are single bytes in UTF-8, so the bytes may be walked.
size_t second_argument_at(std::string_view text) {
    bool outside = true;
    for (size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (c == '"') {
            outside = !outside;
        } else if (outside && (c == ' ' || c == '\t')) {
            while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
            return at;
        }
    }
    return text.size();
}

// system/script/args as extract-boot-args leaves it: the command line from
// the second argument on. The program and the arguments it would also split
// out are set from the process's own below, so start-up runs no script code
// for them; an error before any script ran (with --catch) sees the same text.
void drop_program_from_args_text() {
    Cell* slot = system_object::field({"script", "args"});
    if (!slot || !is(*slot, Type::string)) return;
    std::string text = string::to_utf8(*slot);
    Cell rest = utf8_string(std::string_view(text).substr(second_argument_at(text)));
    collector::Root keep(rest);
    // Looked up again: the decoding may have moved the slot.
    if (Cell* again = system_object::field({"script", "args"})) *again = rest;
}

// The values that depend on the run, not on the build: the global context as
// an object, the current directory, the cache directory, the null handle and
// the command line (the program, its arguments as given, and their text).
void set_run_values() {
    if (Cell* words = system_object::field({"words"})) {
        Node g = context::global();
        Cell o = make_cell(Type::object, g, uint32_t(-1), 0);
        context::owner(g) = o;
        *words = o;
    }
    {
        Cell dir = file::os_current_dir();
        set_type(dir, Type::file);
        collector::Root keep(dir);
        set_system("options", "path", dir);
    }
    {
        const char* home = std::getenv("HOME");
        Cell cache = home && *home ? call("to-zan-file", {utf8_string(std::string(home) + "/.zan/")})
                                   : call("to-zan-file", {utf8_string("/tmp/.zan/")});
        collector::Root keep(cache);
        set_system("options", "cache", cache);
    }
    set_global("null-handle", make_cell(Type::handle));
    platform::after_boot();
    drop_program_from_args_text();
    // The arguments as the process got them: quotes and blanks inside an
    // argument survive.
    Cell args;
    collector::Root keep(args);
    block::make_at(args, platform::argc());
    for (int i = 1; i < platform::argc(); ++i) {
        Cell arg = utf8_string(platform::argv()[i]);
        collector::Root keep_arg(arg);
        block::rs_append(args, arg);
    }
    set_system("options", "args", args);
    if (platform::argc() > 0) set_system("options", "boot", utf8_string(platform::argv()[0]));
    // The new series belong to the options object, as those it was made with:
    // changes inside them reach its on-deep-change* (the directory follows
    // system/options/path).
    Cell* options = system_object::field({"options"});
    if (!options || !is(*options, Type::object)) return;
    Cell o = *options;
    collector::Root keep_o(o);
    Node ctx = object::context_node(o);
    for (const char* name : {"path", "cache", "args", "boot"}) {
        int32_t i = context::find_word(ctx, symbol::make(name), false);
        if (i < 0) continue;
        Cell w = make_cell(Type::word, ctx, symbol::make(name), uint32_t(i));
        Cell v = *context::value_at(ctx, i);
        collector::Root kv(v);
        ownership::set_owner_deep(v, o, w);
        *context::value_at(ctx, i) = v;
    }
}

}  // namespace

void phase(const char* name) {
    if (!show_times) return;
    Mark now = Mark::now();
    double ms = std::chrono::duration<double, std::milli>(now.wall - phase_start.wall).count();
    std::fprintf(stderr, "boot: %-10s %8.3f ms %8.3f ms CPU %6ld faults\n", name, ms, now.cpu_ms - phase_start.cpu_ms,
                 now.faults - phase_start.faults);
    phase_start = now;
}

std::string_view image() {
    return std::string_view(reinterpret_cast<const char*>(zan_boot_image), size_t(zan_boot_image_size));
}

void init_runtime() {
    const char* times = std::getenv("ZAN_BOOT_TIMES");
    show_times = times && std::strcmp(times, "1") == 0;
    // What the process took before the runtime: the system's exec, the
    // dynamic linker, the static constructors, the runtime's stack.
    if (show_times) {
        Mark start = Mark::now();
        std::fprintf(stderr, "boot: %-10s %8s    %8.3f ms CPU %6ld faults\n", "exec", "", start.cpu_ms, start.faults);
        phase_start = start;
    }
    random::init();
    memory::init();
    // The heap every start-up fills, mapped in one call rather than a fault a
    // page: the runtime's tables take some 440 KB, and where the image is
    // decoded (not taken as saved), the decode, the run's values and a script
    // that does nothing some 5.85 bytes a byte of the image. A little less is
    // mapped, so that a run never holds pages it would not have touched.
    memory::map_ahead((440u << 10) + (heap_snapshot().empty() ? image().size() * 29 / 5 : 0));
    block::init_root();
    datatype::register_all();
    render::init();  // drawing onto images and faces (the image device hooks)
    gui::event::init();  // event!, the GUI's datatype
    symbol::make_table();
    context::make_global();
    if (!datatype::registered(Type::symbol)) symbol::init();
    if (!datatype::registered(Type::context)) context::init();
    stack::init();
    dispatch::init();
    natives::init_table();
    codecs::install();
    interp::init();
    interp::install_lexer_hooks();
    interp::install_datatype_hooks();
    trace::init();
    lexer::init();
    define_datatype_words();
    runtime_words::init_words();
    runtime_words::init_refinement_words();
    runtime_words::init_issue_words();
    define_typesets();
    ownership::init();
    collector::set_enabled(true);
    phase("runtime");
}

void install_registries() {
    register_routines();
    library::register_routines();
    gui::register_routines();
    gui::register_view_bodies();
    gui::register_face_change_body();
    library::register_predicates();
    library::register_bodies();
    platform::install_services();
    console::install();
    console::install_window();
}

void finish_library() {
    system_object::install();
    library::attach_bodies();
}

void decode_image() {
    std::string_view bytes = image();
    map_image(bytes);
    zanbin::load_payload(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    library::adopt_context(zanbin::root_node(1));
}

void init() {
    static bool done = false;
    if (done) return;
    done = true;
    init_runtime();
    map_c_heap();
    install_registries();
    if (image().empty()) return;
    if (!load_heap(heap_snapshot())) decode_image();
#ifdef ZAN_DEBUG
    if (const char* fault = memory::verify_heap()) {
        std::fprintf(stderr, "heap after decode: %s\n", fault);
        std::abort();
    }
#endif
    phase("decode");
    finish_library();
    set_run_values();
    phase("run values");
}

}  // namespace zan::boot
