// POSIX clock and process: the clocks, thread names and priorities, stop requests, the end of a shutdown, standard streams.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "Os.h"

// Fills any closed descriptor from 0 to 2 with the null device, so a socket or file opened later
// cannot take that number and receive printed text.
void osKeepStandardStreamsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            // Going upward, open normally returns fd itself, the lowest free number; only another
            // number needs moving.
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
}

void osNameThisThread(const char* name) {
    char kept[16] = {};  // the system's limit, with the terminating zero
    for (int i = 0; i < 15 && name[i] != '\0'; ++i) kept[i] = name[i];
    pthread_setname_np(pthread_self(), kept);
}

void osLowerThisThreadPriority() {
#ifdef __linux__
    // On Linux the nice value is each thread's own, named by its thread id;
    // 10 more than the process runs at, at most the least priority, 19.
    const id_t self = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    if (errno == 0) setpriority(PRIO_PROCESS, self, now + 10 < 19 ? now + 10 : 19);
#endif
}

unsigned long long osSystemTicks() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const unsigned long long kUnixEpoch = 116444736000000000ULL;  // 100-ns ticks 1601..1970
    // One second and 250 ns after 1970 adds 10000000 + 2 ticks.
    return kUnixEpoch + static_cast<unsigned long long>(ts.tv_sec) * 10000000ULL +
           static_cast<unsigned long long>(ts.tv_nsec) / 100ULL;
}

unsigned long long osSteadyTicks() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // +1: a stamp of 0 means "never" to the callers.
    return static_cast<unsigned long long>(ts.tv_sec) * 10000000ULL +
           static_cast<unsigned long long>(ts.tv_nsec) / 100ULL + 1;
}

void osOnStopRequest(void (*handler)(int)) {
    // Flags stay zero, without SA_RESTART, so a signal interrupts a blocked read and
    // osReadInputByte returns -1.
    struct sigaction act = {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &act, nullptr);
    // Writing to a closed pipe then fails with EPIPE instead of ending the program.
    signal(SIGPIPE, SIG_IGN);
}

void osShutdownDone() {}
