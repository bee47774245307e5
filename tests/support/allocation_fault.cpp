// A fault inside a running program, made from outside: preloaded
// (LD_PRELOAD), this library makes one allocation of the program's main
// thread (operator new) throw std::bad_alloc, the first one after the file
// named by ALLOCATION_FAULT_FILE appears, as a machine out of memory would.
// Once only: every allocation before and after goes through to the
// allocator it stands in front of (the C++ runtime's, or a sanitizer's).
// Other threads are left alone, so the fault lands where the program's
// control loop runs. The file is looked for at most every 2 ms.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

using New = void* (*)(std::size_t);

const long long kLookEveryNs = 2000000;  // [ns]

std::atomic<bool> fired{false};
long long nextLookNs = 0;  // main thread only

long long monotonicNs() {
    struct timespec ts;
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool onMainThread() { return syscall(SYS_gettid) == getpid(); }

// Whether this allocation is the one to fail.
bool failNow() {
    if (fired.load(std::memory_order_relaxed) || !onMainThread()) return false;
    const char* path = std::getenv("ALLOCATION_FAULT_FILE");
    if (path == nullptr || *path == '\0') return false;
    const long long now = monotonicNs();
    if (now < nextLookNs) return false;
    nextLookNs = now + kLookEveryNs;
    if (access(path, F_OK) != 0) return false;
    return !fired.exchange(true);
}

New next(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (f == nullptr) std::abort();  // no allocator behind this one: nothing sound to do
    return reinterpret_cast<New>(f);
}

}  // namespace

void* operator new(std::size_t size) {
    static const New real = next("_Znwm");
    if (failNow()) throw std::bad_alloc();
    return real(size);
}

void* operator new[](std::size_t size) {
    static const New real = next("_Znam");
    if (failNow()) throw std::bad_alloc();
    return real(size);
}
