// The heap verifier: every frame, buffer and node checked after each
// collection of the debug build. It is that build's heaviest work under
// collector stress, so it is compiled optimised there (CMakeLists.txt).
#include <cstdint>

#include "runtime/memory.h"
#include "runtime/memory_frames.h"

namespace zan::memory {

namespace {

// Answers the first broken rule as text, or null when the buffer passes. `where` is the home flag
// the caller expects: 0 inside a series frame, else big or c_heap.
const char* check_buffer(Series* s, uint32_t where) {
    if (reinterpret_cast<uintptr_t>(s->data()) % 16) return "buffer data not 16-byte aligned";
    if (s->capacity % 16) return "buffer capacity not a multiple of 16";
    if (s->flags & flag::mark) return "mark left on a buffer";
    // An abandoned buffer ends here: it must have dropped its node, and its unit, head and tail go
    // unchecked. The alignment, capacity and mark rules above hold for it too.
    if (!(s->flags & flag::in_use)) return s->node ? "abandoned buffer still has a node" : nullptr;
    uint32_t u = s->unit();
    if (u != 1 && u != 2 && u != 4 && u != 8 && u != 16) return "buffer with a bad unit";
    if (s->head > s->tail || s->tail > s->capacity) return "buffer head or tail out of bounds";
    if ((s->flags & (flag::big | flag::c_heap)) != where) return "buffer flags disagree with its frame";
    if (s->node == 0) return "buffer in use without a node";
    NodeFrame* nf = frame_of(s->node);
    if (!nf) return "buffer's node lies in no node frame";
    if (slot_of(s->node) != reinterpret_cast<uintptr_t>(s)) return "node does not point back at its buffer";
    return nullptr;
}

}  // namespace

// Checks the nodes first, then the buffers of the series frames, the big frames and the C heap
// list, stopping at the first fault. Node to buffer and buffer to node are both followed, so a
// handle shared by two buffers shows up.
const char* verify_heap() {
    if (!m.ready) return nullptr;
    for (NodeFrame* f = m.first_node_frame; f; f = f->next) {
        if (f->index >= m.directory_size || m.directory[f->index] != f) return "node frame not in the directory";
        if (f->release) return "released node frame left after a sweep";
        uint32_t in_use = 0;
        for (uint32_t i = 0; i < f->count; ++i) {
            uintptr_t v = f->slots[i];
            if (slot_free(v)) continue;
            ++in_use;
            // A zero slot that is not free counts as used but has no buffer to check.
            if (v == 0) continue;
            if (v % 16) return "node holds a misaligned address";
            auto* s = reinterpret_cast<Series*>(v);
            if (s->node != handle_of(f, i)) return "buffer does not point back at its node";
            if (!(s->flags & flag::in_use)) return "node holds a buffer not in use";
        }
        if (in_use != f->chain.used) return "node frame used count is wrong";
        uint32_t free_count = 0;
        // Links are slot numbers from 1, kept shifted up one bit, and 0 ends the chain: a link of
        // 3 leads to slots[2].
        for (uint32_t k = f->chain.head; k; k = uint32_t(f->slots[k - 1] >> 1)) {
            if (k > f->count || !slot_free(f->slots[k - 1])) return "free chain runs through a used node";
            // A chain without repeats visits at most f->count slots, so one step more proves a
            // loop and ends the walk.
            if (++free_count > f->count) return "free chain loops";
        }
        // With 8 slots and 5 used, the chain must have met exactly 3.
        if (free_count != f->count - f->chain.used) return "free chain misses free nodes";
    }
    for (SeriesFrame* f = m.first_frame; f; f = f->next) {
        if (f->prev && f->prev >= f) return "series frames out of address order";
        if (f->room.heap < f->start() || f->room.heap > f->room.end) return "series frame heap out of bounds";
        // Buffers lie back to back, so each span leads to the next header; abandoned ones are
        // stepped over the same way.
        for (std::byte* p = f->start(); p < f->room.heap;) {
            auto* s = reinterpret_cast<Series*>(p);
            if (p + span(s) > f->room.heap) return "buffer runs past its frame's heap";
            if (const char* why = check_buffer(s, 0)) return why;
            p += span(s);
        }
    }
    for (BigFrame* b = m.first_big; b; b = b->next)
        if (const char* why = check_buffer(b->series(), flag::big)) return why;
    // The list is a ring closed by m.heap_series itself, which holds no buffer.
    for (HeapLink* l = m.heap_series.next; l != &m.heap_series; l = l->next)
        if (const char* why = check_buffer(l->series(), flag::c_heap)) return why;
    return nullptr;
}

}  // namespace zan::memory
