// The table of block programs (see block_steps.h): empty entries until a
// block that maps to them is run a few times in a row, and who holds each.
#include "evaluator/block_steps.h"

namespace zan::interp::steps {

constinit Table programs;
constinit Sighting sightings[table_size];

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
}

}  // namespace

bool missed(uint32_t slot, Node node, uint32_t index) {
    if (owners[slot].node) {
        if (!table[slot].pins) claim(slot, node, index);
        return false;
    }
    Sighting& seen = sightings[slot];
    if (seen.at.node != node || seen.at.index != index) seen = {{node, index}, 0};
    if (++seen.times < sights_to_claim) return false;
    claim(slot, node, index);
    return true;
}

}  // namespace zan::interp::steps
