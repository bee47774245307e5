// The program's own tables: address to slot in constant time, and the snapshot of readings its getters read.
#include "internal/CallerTables.h"

#include <cstdint>

namespace robotlink {
namespace link {

namespace {

// Open addressing with linear probing, at most kMaxRobots of kTableSize
// entries taken, so a probe ends at a free entry soon.
const int kTableBits = 8;
const int kTableSize = 1 << kTableBits;
static_assert(kTableSize >= 2 * kMaxRobots, "the address table must stay at most half full");

struct Entry {
    int address = 0;  // 0: free (never a robot)
    int slot = -1;
};

Entry table[kTableSize];
Readings snapshot[kMaxRobots];

// Fibonacci hashing: nearby addresses (2001, 2002, ...) land far apart.
int bucketOf(int address) {
    return static_cast<int>((static_cast<std::uint32_t>(address) * 2654435769u) >> (32 - kTableBits));
}

}  // namespace

int slotOf(int address) {
    if (address == 0) return -1;
    for (int b = bucketOf(address);; b = (b + 1) & (kTableSize - 1)) {
        if (table[b].address == address) return table[b].slot;
        if (table[b].address == 0) return -1;
    }
}

void assignSlots() {
    clearSlots();
    for (std::size_t k = 0; k < robots.size(); ++k) {
        Robot& r = robots[k];
        r.slot = static_cast<int>(k);
        int b = bucketOf(r.address);
        while (table[b].address != 0) b = (b + 1) & (kTableSize - 1);
        table[b] = Entry{r.address, r.slot};
        snapshot[k] = r.readings;
    }
    for (Robot& r : leaving) r.slot = -1;
}

void clearSlots() {
    for (Entry& e : table) e = Entry();
}

const Readings& snapshotOf(int slot) { return snapshot[slot]; }

void takeSnapshot() {
    for (std::size_t k = 0; k < robots.size(); ++k) snapshot[k] = robots[k].readings;
}

void takeSnapshotOf(int slot) { snapshot[slot] = robots[static_cast<std::size_t>(slot)].readings; }

}  // namespace link
}  // namespace robotlink
