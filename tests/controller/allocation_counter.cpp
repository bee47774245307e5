// The global operator new and delete on malloc and free, counting while asked.
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
// Plain variables without a lock: the count holds while just one thread allocates between start
// and stop.
long gAllocations = 0;
bool gCounting = false;
}  // namespace

void startCountingAllocations() {
    gAllocations = 0;
    gCounting = true;
}

long stopCountingAllocations() {
    gCounting = false;
    return gAllocations;
}

void* operator new(std::size_t size) {
    if (gCounting) ++gAllocations;
    // malloc(0) may return null, which would look like exhausted memory here, so size 0 asks for 1
    // byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Counted once, by the operator it calls.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// free needs no size, so it is ignored.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
