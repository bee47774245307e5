// Counts the allocations made through operator new while counting is on
// (allocation_counter.cpp replaces the global operator new and delete).
#ifndef ALLOCATION_COUNTER_H
#define ALLOCATION_COUNTER_H

// Starts counting from zero.
void startCountingAllocations();
// Stops counting; the allocations made since the start.
long stopCountingAllocations();

#endif
