// The program's own tables, for the link's own files only: the slot of each address, and the readings its getters return.
#ifndef ROBOTLINK_INTERNAL_CALLERTABLES_H
#define ROBOTLINK_INTERNAL_CALLERTABLES_H

#include "internal/LinkState.h"

namespace robotlink {
namespace link {

// The program's thread writes these, and only under the mutex (the list
// only changes on that thread: startCommunication, setRobotAddresses,
// stopCommunication, which must not run beside its other calls); it reads
// them without the mutex, so a setter or getter finds its robot in constant
// time and takes no lock. The link's thread reads the address table under
// the mutex only, and never the snapshot.

// The slot (index in robots) of this address in the current list; -1 for
// none, and for 0.
int slotOf(int address);
// The list is new: every robot numbered by its index, the table rebuilt and
// the snapshot taken. Caller holds mutex.
void assignSlots();
// No robot is known (the link stopped, or did not start). Caller holds mutex.
void clearSlots();
// What the getters return for the robot in slot (one of slotOf's); the program's thread only.
const Readings& snapshotOf(int slot);
// The readings the link has now become the getters': every robot's, or one.
// Caller holds mutex.
void takeSnapshot();
void takeSnapshotOf(int slot);

}  // namespace link
}  // namespace robotlink

#endif
