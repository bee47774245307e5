// A wall clock that tests can move under a running program: preloaded
// (LD_PRELOAD), it adds the seconds written in the file named by
// WALLCLOCK_SHIFT_FILE (for instance "-30" or "12.5") to CLOCK_REALTIME and
// its variants, gettimeofday, time and timespec_get. The monotonic clocks
// are left alone, as a real clock step leaves them. The file is read again
// at most every 2 ms of the monotonic clock, so a test that rewrites it
// (write a new file, then rename it over the old one, so no half-written
// file is seen) moves the program's clock at once. No file or no variable:
// no shift; a file that holds no number is said once on standard error.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

using ClockGettime = int (*)(clockid_t, struct timespec*);

const std::int64_t kNsPerS = 1000000000;
const std::int64_t kRereadNs = 2000000;        // [ns] how stale the offset may be
const std::int64_t kLargestShiftS = 315360000;  // [s] ten years: beyond it the file is taken as wrong

int syscallClock(clockid_t id, struct timespec* ts) { return static_cast<int>(syscall(SYS_clock_gettime, id, ts)); }

// The clock_gettime this library stands in front of.
ClockGettime realClock() {
    static std::atomic<ClockGettime> real{nullptr};
    ClockGettime f = real.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
        if (f == nullptr) f = syscallClock;
        real.store(f, std::memory_order_release);
    }
    return f;
}

bool isWallClock(clockid_t id) {
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_REALTIME_ALARM || id == CLOCK_TAI;
}

void say(const char* a, const char* b, const char* c) {
    for (const char* s : {"wallclock_shift: ", a, b, c, "\n"}) {
        ssize_t n = write(2, s, std::strlen(s));
        (void)n;
    }
}

// "[+-]seconds[.fraction]" with optional white space round it, to *ns.
bool parseSeconds(const char* s, std::int64_t* ns) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    std::int64_t whole = 0, fraction = 0, scale = kNsPerS;
    bool digits = false;
    for (; *s >= '0' && *s <= '9'; ++s, digits = true) {
        whole = whole * 10 + (*s - '0');
        if (whole > kLargestShiftS) return false;
    }
    if (*s == '.') {
        for (++s; *s >= '0' && *s <= '9'; ++s, digits = true) {
            if (scale > 1) {
                scale /= 10;
                fraction += (*s - '0') * scale;
            }
        }
    }
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
    if (!digits || *s != '\0') return false;
    *ns = (negative ? -1 : 1) * (whole * kNsPerS + fraction);
    return true;
}

std::atomic<std::int64_t> offsetNs{0};
std::atomic<std::int64_t> readAtNs{0};  // monotonic time of the last reading; 0: never read
std::atomic<bool> reading{false};
std::atomic<bool> complained{false};

std::int64_t readOffset() {
    const char* path = std::getenv("WALLCLOCK_SHIFT_FILE");
    if (path == nullptr || *path == '\0') return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    std::int64_t ns = 0;
    buf[n > 0 ? n : 0] = '\0';
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buf - 1) || !parseSeconds(buf, &ns)) {
        if (!complained.exchange(true)) say("'", path, "' holds no number of seconds (at most ten years); no shift");
        return 0;
    }
    complained = false;
    return ns;
}

std::int64_t currentOffset() {
    struct timespec m;
    if (realClock()(CLOCK_MONOTONIC, &m) != 0) return offsetNs.load();
    const std::int64_t now = m.tv_sec * kNsPerS + m.tv_nsec;
    for (;;) {
        const std::int64_t at = readAtNs.load(std::memory_order_acquire);
        if (at != 0 && now - at < kRereadNs) break;
        if (!reading.exchange(true, std::memory_order_acquire)) {
            offsetNs.store(readOffset());
            readAtNs.store(now > 0 ? now : 1, std::memory_order_release);
            reading.store(false, std::memory_order_release);
            break;
        }
        if (at != 0) break;  // another thread is reading; the offset it replaces is recent enough
        // Never read yet: wait for the first reading rather than hand out an unshifted clock.
    }
    return offsetNs.load();
}

void shift(struct timespec* ts, std::int64_t ns) {
    std::int64_t total = static_cast<std::int64_t>(ts->tv_nsec) + ns % kNsPerS;
    std::int64_t sec = static_cast<std::int64_t>(ts->tv_sec) + ns / kNsPerS;
    if (total < 0) {
        total += kNsPerS;
        --sec;
    } else if (total >= kNsPerS) {
        total -= kNsPerS;
        ++sec;
    }
    ts->tv_sec = static_cast<time_t>(sec);
    ts->tv_nsec = static_cast<long>(total);
}

int shiftedWallClock(struct timespec* ts) {
    int r = realClock()(CLOCK_REALTIME, ts);
    if (r == 0) shift(ts, currentOffset());
    return r;
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t id, struct timespec* ts) __THROW {
    int r = realClock()(id, ts);
    if (r == 0 && isWallClock(id)) shift(ts, currentOffset());
    return r;
}

int gettimeofday(struct timeval* __restrict tv, void* __restrict tz) __THROW {
    struct timespec ts;
    if (shiftedWallClock(&ts) != 0) return -1;
    tv->tv_sec = ts.tv_sec;  // declared non-null
    tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
    if (tz != nullptr) std::memset(tz, 0, sizeof(struct timezone));
    return 0;
}

time_t time(time_t* out) __THROW {
    struct timespec ts;
    if (shiftedWallClock(&ts) != 0) return static_cast<time_t>(-1);
    if (out != nullptr) *out = ts.tv_sec;
    return ts.tv_sec;
}

int timespec_get(struct timespec* ts, int base) __THROW {
    if (base != TIME_UTC || shiftedWallClock(ts) != 0) return 0;
    return base;
}

}  // extern "C"
