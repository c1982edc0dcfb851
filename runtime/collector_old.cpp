// The old generation: buffers that survived a full collection sit behind
// read-only pages (cards), so a minor collection marks only what was written
// into them since; the write fault opens a card. Change stamps wrap here too.
//
// The card tables are made inside collections, or just before a minor one,
// and memory may be short then: where the C heap refuses one, the frame's
// survivors stay young (a big buffer stays open and is read whole), or the
// cycle runs full. None of it raises.
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "runtime/collector.h"
#include "runtime/fatal.h"
#include "runtime/memory.h"
#include "runtime/memory_frames.h"

namespace zan::memory {

// --- the old generation ------------------------------------------------------------

namespace {

constexpr uint64_t card_size = page_size;

uint32_t card_of(SeriesFrame* f, const std::byte* p) { return uint32_t((p - f->base()) / card_size); }
uint32_t card_count(SeriesFrame* f) { return uint32_t((f->size + card_size - 1) / card_size); }

// Closes cards [first, end) of the pages from base, marking them in cards;
// answers how many it closed.
uint32_t close_cards(std::byte* base, uint8_t* cards, uint32_t first, uint32_t end) {
    if (end <= first || mprotect(base + first * card_size, (end - first) * card_size, PROT_READ) != 0) return 0;
    std::memset(cards + first, 1, end - first);
    return end - first;
}

// Opens card c of the `size` bytes of pages from base (their `count` cards);
// out of mappings, all of them, which joins the pages again. Runs in the
// fault handler.
bool open_card(std::byte* base, uint64_t size, uint8_t* cards, uint32_t count, uint32_t c) {
    if (mprotect(base + c * card_size, card_size, PROT_READ | PROT_WRITE) != 0) {
        if (mprotect(base, size, PROT_READ | PROT_WRITE) != 0) return false;
        std::memset(cards, 0, count);
    }
    cards[c] = 0;
    return true;
}

// Promotions a busy frame stays open for, at most.
constexpr uint32_t most_open_rounds = 8;

// Notes whether the writes since the last promotion opened a quarter of the
// closed cards or more: then they stay open for a while.
void note_writes(CardWrites& w) {
    if (w.closed == 0) return;
    bool busy = uint64_t(w.opened) * 4 >= w.closed;
    w.busy_rounds = busy ? std::min(std::max(w.busy_rounds * 2, 1u), most_open_rounds) : 0;
    w.open_rounds = w.busy_rounds;
    w.closed = w.opened = 0;
}

// Whether this promotion closes nothing, counting it.
bool stays_open(CardWrites& w) {
    if (w.open_rounds == 0) return false;
    --w.open_rounds;
    return true;
}

}  // namespace

void drop_cards(SeriesFrame* f) {
    m.heap_writes.closed += f->writes.closed;
    m.heap_writes.opened += f->writes.opened;
    note_writes(f->writes);
    if (f->cards) mprotect(f->base(), f->size, PROT_READ | PROT_WRITE);
    std::free(f->cards);
    std::free(f->card_first);
    f->cards = nullptr;
    f->card_first = nullptr;
    f->old_end = f->start();
}

namespace {

// Survivors of a frame that got no cards: traced by every cycle, as young.
void keep_young(SeriesFrame* f) {
    for (std::byte* p = f->start(); p < f->room.heap; p += span(reinterpret_cast<Series*>(p)))
        reinterpret_cast<Series*>(p)->flags &= ~flag::old;
    f->old_end = f->start();
}

// Closes the pages of f that hold only old buffers: not the frame's first
// (its header changes with every allocation) nor the one where old_end lies;
// none while the frame, or the heap, is kept open.
void make_cards(SeriesFrame* f, bool heap_open) {
    f->old_end = f->room.heap;
    if (f->old_end == f->start()) return;
    f->cards = static_cast<uint8_t*>(frame_table(card_count(f), 1));
    if (!f->cards) return keep_young(f);
    if (heap_open || stays_open(f->writes)) return;
    f->writes.closed = close_cards(f->base(), f->cards, 1, card_of(f, f->old_end));
}

uint32_t big_card_count(const BigFrame* b) { return uint32_t(b->size / card_size); }

}  // namespace

void drop_big_cards(BigFrame* b) {
    if (!b->cards) return;
    mprotect(b->base(), b->size, PROT_READ | PROT_WRITE);
    std::free(b->cards);
    b->cards = nullptr;
}

namespace {

// Closes the pages of an old big buffer below the one holding its tail, but
// the first: appends and header writes stay off the fault way.
void make_big_cards(BigFrame* b) {
    uint32_t end = uint32_t((b->series()->at_tail() - b->base()) / card_size);
    if (end <= 1) return;
    b->cards = static_cast<uint8_t*>(frame_table(big_card_count(b), 1));
    if (b->cards) close_cards(b->base(), b->cards, 1, end);
}

// The offset from start() of the first buffer reaching into each card, made
// before the first minor collection that needs it (a run of full ones never
// does); false when the C heap refuses it.
bool make_card_first(SeriesFrame* f) {
    if (f->card_first) return true;
    f->card_first = static_cast<uint32_t*>(frame_table(card_count(f), sizeof(uint32_t)));
    if (!f->card_first) return false;
    uint32_t next_card = 1;  // card 0 starts with the frame's first buffer
    for (std::byte* p = f->start(); p < f->old_end;) {
        std::byte* next = p + span(reinterpret_cast<Series*>(p));
        for (uint32_t last = card_of(f, next - 1); next_card <= last; ++next_card)
            f->card_first[next_card] = uint32_t(p - f->start());
        p = next;
    }
    return true;
}

bool has_old_part(SeriesFrame* f) { return f->old_end > f->start(); }

bool make_card_firsts() {
    for (SeriesFrame* f = m.first_frame; f; f = f->next)
        if (has_old_part(f) && !make_card_first(f)) return false;
    return true;
}

// Calls fn for every old buffer in use that reaches into an open card of f,
// with the bytes of the card it may read; answers false as soon as fn does.
template <class Fn>
bool for_each_old_in(std::byte* p, std::byte* from, std::byte* to, Fn fn) {
    for (; p < to; p += span(reinterpret_cast<Series*>(p))) {
        auto* s = reinterpret_cast<Series*>(p);
        if ((s->flags & (flag::in_use | flag::old)) != (flag::in_use | flag::old)) continue;
        if (!fn(s, from, to)) return false;
    }
    return true;
}

template <class Fn>
bool for_each_open_old(SeriesFrame* f, Fn fn) {
    const uint32_t* first = f->card_first;
    for (uint32_t c = 0, last = card_of(f, f->old_end - 1); c <= last; ++c) {
        if (f->cards[c]) continue;
        std::byte* from = std::max(f->base() + c * card_size, f->start());
        std::byte* to = std::min(f->base() + (c + 1) * card_size, f->old_end);
        if (!for_each_old_in(f->start() + first[c], from, to, fn)) return false;
    }
    return true;
}

// The same for an old big buffer: each run of open cards at once.
template <class Fn>
bool for_each_open_big(BigFrame* b, Fn fn) {
    Series* s = b->series();
    std::byte* end = s->data() + s->capacity;
    if (!b->cards) return fn(s, s->data(), end);
    for (uint32_t c = 0, count = big_card_count(b); c < count;) {
        if (b->cards[c]) {
            ++c;
            continue;
        }
        uint32_t run = c;
        while (run < count && !b->cards[run]) ++run;
        std::byte* from = std::max(b->base() + c * card_size, s->data());
        std::byte* to = std::min(b->base() + run * card_size, end);
        if (from < to && !fn(s, from, to)) return false;
        c = run;
    }
    return true;
}

// The same for the old buffers outside series frames; C-heap ones are never
// closed.
template <class Fn>
bool for_each_unframed_old(Fn fn) {
    for (BigFrame* b = m.first_big; b; b = b->next)
        if ((b->series()->flags & flag::old) && !for_each_open_big(b, fn)) return false;
    for (HeapLink* l = m.heap_series.next; l != &m.heap_series; l = l->next) {
        Series* s = l->series();
        if ((s->flags & flag::old) && !fn(s, s->data(), s->data() + s->capacity)) return false;
    }
    return true;
}

template <class Fn>
bool for_each_old_write(Fn fn) {
    for (SeriesFrame* f = m.first_frame; f; f = f->next)
        if (has_old_part(f) && !for_each_open_old(f, fn)) return false;
    return for_each_unframed_old(fn);
}

}  // namespace

void note_trace(Node n, Trace t, Node owner) {
    if (m.minor) return;  // old buffers are not written while collecting
    Series* s = buffer(n);
    if (s->trace < uint32_t(t)) s->trace = uint32_t(t);
    if (owner) s->owner = owner;
}

namespace {
void (*changes_wrap_hook)() = nullptr;
}  // namespace

WrapHook set_changes_wrap_hook(WrapHook hook) { return std::exchange(changes_wrap_hook, hook); }

// Every live series gets stamp 1 and the count starts again above it, so no
// stamp given from now on equals one a series holds; what was prepared
// against the old stamps is dropped by the hook.
void detail::changes_wrapped() {
    for (NodeFrame* f = m.first_node_frame; f; f = f->next) {
        for (uint32_t i = 0; i < f->count; ++i) {
            uintptr_t v = f->slots[i];
            if (v == 0 || slot_free(v)) continue;
            auto* s = reinterpret_cast<Series*>(v);
            if (s->trace != uint32_t(Trace::records)) s->changes = 1;
        }
    }
    detail::changes = 1;
    if (changes_wrap_hook) changes_wrap_hook();
}

void begin_promotion() { m.survivor_bits = flag::old; }

void promote() {
    m.survivor_bits = 0;
    m.old_bytes = 0;
    bool heap_open = stays_open(m.heap_writes);
    for (SeriesFrame* f = m.first_frame; f; f = f->next) {
        make_cards(f, heap_open);
        m.old_bytes += uint64_t(f->old_end - f->start());
    }
    for (BigFrame* b = m.first_big; b; b = b->next)
        if (b->series()->flags & flag::old) make_big_cards(b);
    m.expanded_old.clear();
    runtime::install_fault_handlers();
}

void demote() {
    for (SeriesFrame* f = m.first_frame; f; f = f->next) drop_cards(f);
    note_writes(m.heap_writes);
    for (BigFrame* b = m.first_big; b; b = b->next) drop_big_cards(b);
    m.expanded_old.clear();
}

bool old_writes_readable() {
    if (!make_card_firsts()) return false;
    for (Node n : m.expanded_old)
        if (node_in_use(n) && buffer(n)->trace == uint32_t(Trace::opaque)) return false;
    return for_each_old_write(
        [](Series* s, std::byte*, std::byte*) { return s->trace != uint32_t(Trace::opaque); });
}

namespace {

OldReaders g_readers{};

// Marks what the part [from, to) of an old buffer's data holds.
bool mark_old_part(Series* s, std::byte* from, std::byte* to) {
    std::byte* head = std::max(s->at_head(), from);
    std::byte* tail = std::min(s->at_tail(), to);
    switch (Trace(s->trace)) {
        case Trace::cells:
            if (s->unit() == 16 && head < tail)
                collector::mark_cells(reinterpret_cast<Cell*>(head), reinterpret_cast<Cell*>(tail));
            break;
        case Trace::table: {
            Node t = s->node;
            g_readers.table(t);
            break;
        }
        case Trace::more:
            if (g_readers.more) g_readers.more(s->node);
            break;
        case Trace::records:
            // The owner was old at promotion, so its node is still its own.
            if (Node t = s->owner) g_readers.table(t);
            break;
        case Trace::handles:
            for (std::byte* p = head; p + 4 <= tail; p += 4) {
                Node n;
                std::memcpy(&n, p, 4);
                if (n) collector::mark_node(n);
            }
            break;
        default: break;
    }
    return true;
}

}  // namespace

void mark_old_writes(const OldReaders& readers) {
    g_readers = readers;
    for_each_old_write(mark_old_part);
    for (Node n : m.expanded_old) {
        if (!node_in_use(n)) continue;
        Series* s = buffer(n);
        collector::mark_node(n);
        mark_old_part(s, s->data(), s->data() + s->capacity);
    }
}

void set_minor(bool on) { m.minor = on; }

bool under_valgrind() {
    static const bool under = [] {
        const char* preload = std::getenv("LD_PRELOAD");
        return preload && std::strstr(preload, "vgpreload");
    }();
    return under;
}

bool old_generation() {
    static const bool on = [] {
        const char* asked = std::getenv("ZAN_GC_OLD");
        if (asked && (std::strcmp(asked, "0") == 0 || std::strcmp(asked, "1") == 0)) return *asked == '1';
        return !under_valgrind();
    }();
    return on;
}

uint64_t young_bytes() {
    uint64_t total = 0;
    for (SeriesFrame* f = m.first_frame; f; f = f->next) total += uint64_t(f->room.heap - f->old_end);
    return total;
}

uint64_t old_bytes() { return m.old_bytes; }

uint64_t closed_cards() {
    uint64_t closed = 0;
    for (SeriesFrame* f = m.first_frame; f; f = f->next)
        if (f->cards) closed += uint64_t(std::count(f->cards, f->cards + card_count(f), uint8_t(1)));
    return closed;
}

namespace {

bool take_big_write_fault(std::byte* p) {
    for (BigFrame* b = m.first_big; b; b = b->next) {
        if (p < b->base() || p >= b->base() + b->size) continue;
        uint32_t c = uint32_t((p - b->base()) / card_size);
        if (!b->cards || !b->cards[c]) return false;
        return open_card(b->base(), b->size, b->cards, big_card_count(b), c);
    }
    return false;
}

}  // namespace

// Runs in the fault handler: reads the frame lists and calls mprotect only.
bool take_write_fault(void* addr) {
    auto* p = static_cast<std::byte*>(addr);
    for (SeriesFrame* f = m.first_frame; f; f = f->next) {
        if (p < f->base() || p >= f->base() + f->size) continue;
        if (!f->cards) return false;
        uint32_t c = card_of(f, p);
        if (!f->cards[c]) return false;
        ++f->writes.opened;
        return open_card(f->base(), f->size, f->cards, card_count(f), c);
    }
    return take_big_write_fault(p);
}

void open_for_system_write(Series* s) {
    if (!(s->flags & flag::old)) return;
    std::byte* end = s->data() + s->capacity;
    for (std::byte* p = s->data(); p < end; p += card_size) take_write_fault(p);
    take_write_fault(end - 1);
}

}  // namespace zan::memory
