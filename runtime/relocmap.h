// The collector's relocation map: node handles to node handles, kept on the
// process heap so that growing it may fail without ending the process.
#pragma once

#include <cstdint>

namespace zan::hashtable {

struct RelocMap {
    uint32_t count = 0;
    uint32_t* flags = nullptr;
    uint32_t* entries = nullptr;  // (key, value) pairs, one per bucket
    uint32_t used = 0;
    uint32_t buckets = 0;
    uint32_t upper = 0;
};
namespace relocmap {
RelocMap* make(uint32_t size);
// Answers 0, or -1 when growing failed (the map is then unchanged).
int put(RelocMap* m, uint32_t key, uint32_t value);
bool get(const RelocMap* m, uint32_t key, uint32_t* value);
void remove(RelocMap* m, uint32_t key);
// Iterates the entries in bucket order: start with *cursor = 0.
bool next(const RelocMap* m, uint32_t* cursor, uint32_t* key, uint32_t* value);
void clear(RelocMap* m);
void free(RelocMap* m);
}  // namespace relocmap

}  // namespace zan::hashtable
