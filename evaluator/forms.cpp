// The forms kept (see form.h): one table by block and position, in State.
// A block gets its form at a run that finds its stamp as the run before
// found it, so a block edited at every run (rebound in place, say) is never
// parsed for nothing. The table is emptied when it fills: forms of blocks
// long gone go with it, and the live ones are parsed again as they run.
#include "evaluator/form.h"

#include <memory>

#include "evaluator/walk_internal.h"

namespace zan::interp::form {

namespace {

constexpr uint32_t first_capacity = 1024;
// Entries at most (at most three quarters of the slots are taken).
constexpr uint32_t most_entries = 12288;

using walk::FormEntry;

std::vector<FormEntry>& entries = state.forms;

[[gnu::always_inline]] inline uint32_t hash(Node node, uint32_t index) {
    return node * 0x9E3779B1u + index * 0x85EBCA77u;
}

FormEntry* find_slot(std::vector<FormEntry>& in, Node node, uint32_t index) {
    uint32_t mask = uint32_t(in.size() - 1);
    for (uint32_t i = hash(node, index) & mask;; i = (i + 1) & mask) {
        FormEntry& e = in[i];
        if (!e.node || (e.node == node && e.index == index)) return &e;
    }
}

// A table of `capacity` slots holding the entries of the old one that keep
// is true of; the rest go with the old one, their forms with them.
template <class Keep>
void rebuild(uint32_t capacity, Keep keep) {
    std::vector<FormEntry> fresh(capacity);
    uint32_t used = 0;
    for (FormEntry& e : entries) {
        if (!e.node || !keep(e)) continue;
        FormEntry* slot = find_slot(fresh, e.node, e.index);
        *slot = std::move(e);
        ++used;
    }
    entries.swap(fresh);
    state.forms_used = used;
}

// Room for one more entry: the table doubled, or emptied of what is not running.
void make_room() {
    if (entries.empty()) {
        entries.resize(first_capacity);
        return;
    }
    if (state.forms_used + 1 <= entries.size() / 4 * 3) return;
    if (state.forms_used < most_entries)
        rebuild(uint32_t(entries.size() * 2), [](FormEntry&) { return true; });
    else
        rebuild(uint32_t(entries.size()), [](FormEntry& e) { return e.form && e.form->pins; });
}

}  // namespace

Form* of(const Code& c) {
    uint32_t changes = memory::changes(c.node);
    if (!entries.empty()) [[likely]] {
        FormEntry* e = find_slot(entries, c.node, c.pos);
        if (e->node) [[likely]] {
            if (e->form && e->form->changes == changes) [[likely]]
                return e->form.get();
            bool again = e->changes == changes;
            e->changes = changes;
            if (!again || (e->form && e->form->pins)) return nullptr;
            std::unique_ptr<Form, walk::FormDeleter> made(compile(c));  // may collect: the entry is found again
            e = find_slot(entries, c.node, c.pos);
            if (!e->node || memory::changes(c.node) != made->changes) return nullptr;
            if (e->form && e->form->pins) return nullptr;
            e->form = std::move(made);
            return e->form.get();
        }
    }
    make_room();
    *find_slot(entries, c.node, c.pos) = FormEntry{c.node, c.pos, changes, {}};
    ++state.forms_used;
    return nullptr;
}

namespace {

// A form's stamp forgotten, and its parsed branches': none is taken again.
void forget_stamps(Form& f) {
    f.changes = 0;
    for (auto& inner : f.inner)
        if (inner) forget_stamps(*inner);
}

}  // namespace

void drop_all() {
    if (entries.empty()) return;
    // A running form stays, its stamp forgotten: the run checks it no more.
    rebuild(uint32_t(entries.size()), [](FormEntry& e) {
        if (!e.form || !e.form->pins) return false;
        e.changes = 0;
        forget_stamps(*e.form);
        return true;
    });
}

}  // namespace zan::interp::form

namespace zan::interp::walk {

void FormDeleter::operator()(form::Form* f) const { delete f; }

}  // namespace zan::interp::walk
