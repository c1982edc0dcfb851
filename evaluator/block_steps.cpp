// Claiming the table's entries (see block_steps.h; the table is in State): an
// entry is empty until a block that maps to it is run a few times in a row.
#include "evaluator/block_steps.h"

#include "evaluator/state.h"

namespace zan::interp::steps {

void set_owner(uint32_t slot, Node node, uint32_t index) {
    owners[slot] = {node, index};
    table[slot].node = node;
    table[slot].index = index;
}

namespace {

// Gives the entry at slot to (node, index), to be made at its next run.
void claim(uint32_t slot, Node node, uint32_t index) {
    set_owner(slot, node, index);
    table[slot].made = false;
    table[slot].wait = 1;
    table[slot].used = true;
}

}  // namespace

bool missed(uint32_t slot, Node node, uint32_t index) {
    if (owners[slot].node) {
        // Two blocks meeting at one entry would each make their program
        // again at every turn: one that ran since the last miss keeps it.
        Program& e = table[slot];
        if (e.used)
            e.used = false;
        else if (!e.pins)
            claim(slot, node, index);
        return false;
    }
    Sighting& seen = sightings[slot];
    if (seen.at.node != node || seen.at.index != index) seen = {{node, index}, 0};
    if (++seen.times < sights_to_claim) return false;
    claim(slot, node, index);
    return true;
}

}  // namespace zan::interp::steps
