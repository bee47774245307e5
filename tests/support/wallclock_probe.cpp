// Prints, every 20 ms for the seconds given (default 5), what each clock of
// the process says, in nanoseconds: the wall clock through clock_gettime,
// gettimeofday, time and std::chrono::system_clock, and the monotonic clock
// through clock_gettime and std::chrono::steady_clock. Run under the
// wallclock_shift library by its test.
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
long long ns(const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }
long long since(std::chrono::nanoseconds d) { return static_cast<long long>(d.count()); }
}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
    if (!(seconds > 0 && seconds < 3600)) {
        std::fprintf(stderr, "wallclock_probe: seconds must be in (0, 3600)\n");
        return 2;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        timespec wall, mono;
        timeval tod;
        clock_gettime(CLOCK_REALTIME, &wall);
        clock_gettime(CLOCK_MONOTONIC, &mono);
        gettimeofday(&tod, nullptr);
        const long long t = static_cast<long long>(time(nullptr));
        const auto sys = std::chrono::system_clock::now().time_since_epoch();
        const auto steady = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("clocks %lld %lld %lld %lld %lld %lld\n", ns(wall),
                    tod.tv_sec * 1000000000LL + tod.tv_usec * 1000LL, t * 1000000000LL,
                    since(std::chrono::duration_cast<std::chrono::nanoseconds>(sys)), ns(mono),
                    since(std::chrono::duration_cast<std::chrono::nanoseconds>(steady)));
        std::fflush(stdout);
        usleep(20000);
    }
    return 0;
}
