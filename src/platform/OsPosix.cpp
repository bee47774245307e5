// The system services on Linux and other POSIX systems.
#include "Os.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>

namespace {

std::string errorText(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

sockaddr_in toSockaddr(const OsEndpoint& e) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    a.sin_addr.s_addr = htonl(e.address);
    return a;
}

// Standard input was closed and a socket took number 0: moved up, since 0
// means "no socket" to the tracker connection. -1 on failure.
int avoidZero(int fd) {
    if (fd != 0) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// ---- keys
bool inputPrepared = false;
bool inputAtEnd = false;
struct termios savedTermios;
volatile std::sig_atomic_t termiosSaved = 0;
const int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Default fate of a signal, after the terminal is given back.
void restoreAndReraise(int sig) {
    osRestoreInput();
    signal(sig, SIG_DFL);
    raise(sig);
}

void prepareInput() {
    inputPrepared = true;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTermios) != 0) return;
    struct termios raw = savedTermios;
    raw.c_lflag &= ~(ICANON | ECHO);  // ISIG stays: Ctrl-C still signals
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    termiosSaved = 1;
    std::atexit(osRestoreInput);
    // A signal nobody handles would kill us with the terminal still raw.
    // Handlers the program installed itself are left alone: they restore.
    for (int sig : kRestoreSignals) {
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction act = {};
            act.sa_handler = restoreAndReraise;
            sigemptyset(&act.sa_mask);
            sigaction(sig, &act, nullptr);
        }
    }
}

// ---- screen
// Standard output for screens, opened anew without blocking where it could
// block (a terminal or a pipe): a description of our own, so the shell's
// standard output keeps its flags. -1 while not yet opened.
int screenFd = -1;
bool screenBySocket = false;
bool screenChosen = false;  // false at first, and once standard output was replaced

int screenOutput() {
    if (screenChosen) return screenFd;
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0) return STDOUT_FILENO;
    if (screenFd > STDERR_FILENO) close(screenFd);
    screenFd = STDOUT_FILENO;
    screenBySocket = S_ISSOCK(st.st_mode);  // send() can be told not to wait
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) screenFd = fd;
    }
    screenChosen = true;
    return screenFd;
}

}  // namespace

bool osParseIPv4(const char* text, std::uint32_t* address) {
    struct in_addr parsed;
    if (text == nullptr || inet_pton(AF_INET, text, &parsed) != 1) return false;
    *address = ntohl(parsed.s_addr);
    return true;
}

bool osResolveIPv4(const char* host, std::uint32_t* address, std::string* error) {
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    struct addrinfo* found = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        *error = rc != 0 ? gai_strerror(rc) : "no IPv4 address";
        return false;
    }
    *address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return true;
}

OsSocket osConnectTcp(const OsEndpoint& to, int timeoutSeconds, std::string* error) {
    sockaddr_in server = toSockaddr(to);
    int fd = avoidZero(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (fd < 0) {
        *error = errorText("socket", errno);
        return kNoSocket;
    }
    struct timeval limit = {timeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        *error = errorText("connect", errno);
        close(fd);
        return kNoSocket;
    }
    sockaddr_in local = {};
    socklen_t localLength = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
        local.sin_port == server.sin_port && local.sin_addr.s_addr == server.sin_addr.s_addr) {
        *error = errorText("connect", ECONNREFUSED);
        close(fd);
        return kNoSocket;
    }
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        *error = errorText("fcntl", errno);
        close(fd);
        return kNoSocket;
    }
    return fd;
}

OsSocket osOpenUdp(const OsEndpoint& to, std::string* error) {
    sockaddr_in peer = toSockaddr(to);
    int fd = avoidZero(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        *error = std::strerror(errno);
        if (fd >= 0) close(fd);
        return kNoSocket;
    }
    return fd;
}

long osReceive(OsSocket s, void* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = recv(static_cast<int>(s), buffer, size, MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

long osSend(OsSocket s, const void* data, std::size_t size) {
    ssize_t n = send(static_cast<int>(s), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    return n < 0 ? -1 : static_cast<long>(n);
}

namespace {

// At most this many datagrams per call, so the message vectors stay on the stack.
const int kBatch = 32;

// n datagrams of size bytes laid one after another from data, as the
// message vectors sendmmsg and recvmmsg take.
void describeBatch(char* data, std::size_t size, int n, struct iovec* pieces, struct mmsghdr* messages) {
    for (int k = 0; k < n; ++k) {
        pieces[k].iov_base = data + static_cast<std::size_t>(k) * size;
        pieces[k].iov_len = size;
        messages[k] = {};
        messages[k].msg_hdr.msg_iov = &pieces[k];
        messages[k].msg_hdr.msg_iovlen = 1;
    }
}

// At most this many datagrams in one segmented send (the system's own bound).
const int kMostSegments = 64;
// Whether segmented sends work here (a system or device may not offer them).
std::atomic<bool> segmentingWorks(true);

// Datagrams of one size in one system call that the system cuts apart
// (UDP_SEGMENT): they reach the peer together, so it wakes once for the lot
// instead of once for each while the sender is still sending. False, and
// nothing sent, when the system refuses.
bool sendSegmented(int fd, const char* data, std::size_t size, int n) {
    if (!segmentingWorks || n < 2 || size == 0 || size > 1400) return false;
    struct iovec all = {const_cast<char*>(data), size * static_cast<std::size_t>(n)};
    char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
    struct msghdr message = {};
    message.msg_iov = &all;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    struct cmsghdr* option = CMSG_FIRSTHDR(&message);
    option->cmsg_level = SOL_UDP;
    option->cmsg_type = UDP_SEGMENT;
    option->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const std::uint16_t segment = static_cast<std::uint16_t>(size);
    std::memcpy(CMSG_DATA(option), &segment, sizeof segment);
    ssize_t taken;
    do {
        taken = sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (taken < 0 && errno == EINTR);
    if (taken == static_cast<ssize_t>(all.iov_len)) return true;
    // Not offered here (an old system, a device that cannot): never again.
    if (taken < 0 && (errno == EINVAL || errno == EIO || errno == ENOPROTOOPT || errno == EOPNOTSUPP)) {
        segmentingWorks = false;
    }
    return false;  // full or refused: each one is tried on its own below
}

}  // namespace

int osSendDatagrams(OsSocket s, const void* data, std::size_t size, int count) {
    const char* at = static_cast<const char*>(data);
    int sent = 0;  // handed to the system, or given up
    int went = 0;  // of those, taken by the system
    while (sent < count) {
        const int together = count - sent < kMostSegments ? count - sent : kMostSegments;
        if (sendSegmented(static_cast<int>(s), at + static_cast<std::size_t>(sent) * size, size, together)) {
            sent += together;
            went += together;
            continue;
        }
        const int n = count - sent < kBatch ? count - sent : kBatch;
        struct iovec pieces[kBatch];
        struct mmsghdr messages[kBatch];
        describeBatch(const_cast<char*>(at) + static_cast<std::size_t>(sent) * size, size, n, pieces, messages);
        int taken = sendmmsg(static_cast<int>(s), messages, static_cast<unsigned int>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (taken < 0 && errno == EINTR) continue;
        if (taken <= 0) {
            // The first of them was refused (nobody listening, or full): the
            // rest may still go.
            if (osSend(s, at + static_cast<std::size_t>(sent) * size, size) >= 0) ++went;
            ++sent;
            continue;
        }
        sent += taken;
        went += taken;
    }
    return went;
}

int osReceiveDatagrams(OsSocket s, void* buffers, std::size_t size, int count, std::size_t* sizes) {
    char* at = static_cast<char*>(buffers);
    int got = 0;
    while (got < count) {
        const int n = count - got < kBatch ? count - got : kBatch;
        struct iovec pieces[kBatch];
        struct mmsghdr messages[kBatch];
        describeBatch(at + static_cast<std::size_t>(got) * size, size, n, pieces, messages);
        int taken;
        do {
            taken = recvmmsg(static_cast<int>(s), messages, static_cast<unsigned int>(n), MSG_DONTWAIT, nullptr);
        } while (taken < 0 && errno == EINTR);
        if (taken <= 0) break;
        for (int k = 0; k < taken; ++k) sizes[got + k] = messages[k].msg_len;
        got += taken;
        if (taken < n) break;  // none left waiting
    }
    return got;
}

void osClose(OsSocket s) {
    if (s >= 0) close(static_cast<int>(s));
}

void osWait(const OsSocket* sockets, int count, bool* readable, int timeoutMs, bool watchInput) {
    const int kMax = 8;
    struct pollfd fds[kMax + 1];
    nfds_t n = 0;
    for (int k = 0; k < count && k < kMax; ++k) {
        if (readable) readable[k] = false;
        if (sockets[k] >= 0) fds[n++] = {static_cast<int>(sockets[k]), POLLIN, 0};
    }
    if (watchInput && !inputAtEnd) fds[n++] = {STDIN_FILENO, POLLIN, 0};
    if (poll(fds, n, timeoutMs < 0 ? 0 : timeoutMs) <= 0 || readable == nullptr) return;
    nfds_t at = 0;
    for (int k = 0; k < count && k < kMax; ++k) {
        if (sockets[k] < 0) continue;
        readable[k] = (fds[at++].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

void osSleepMs(int ms) {
    if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
}

bool osWakerOpen(OsWaker* waker, std::string* error) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    waker->readEnd = fds[0];
    waker->writeEnd = fds[1];
    return true;
}

void osWakerSignal(const OsWaker& waker) {
    if (waker.writeEnd < 0) return;
    char b = 1;
    ssize_t ignored = write(static_cast<int>(waker.writeEnd), &b, 1);  // a full pipe already means "wake"
    (void)ignored;
}

void osWakerDrain(const OsWaker& waker) {
    char drain[64];
    while (read(static_cast<int>(waker.readEnd), drain, sizeof drain) > 0) {
    }
}

void osWakerClose(OsWaker* waker) {
    osClose(waker->readEnd);
    osClose(waker->writeEnd);
    waker->readEnd = waker->writeEnd = kNoSocket;
}

int osReadKeys(char* buffer, int size) {
    if (!inputPrepared) prepareInput();
    if (inputAtEnd) return -1;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return 0;
    if (p.revents & POLLNVAL) {
        inputAtEnd = true;  // standard input is closed
        return -1;
    }
    ssize_t n = read(STDIN_FILENO, buffer, static_cast<std::size_t>(size));
    if (n == 0) {
        inputAtEnd = true;  // end of file or hang-up: nothing more will come
        return -1;
    }
    return n < 0 ? 0 : static_cast<int>(n);
}

void osRestoreInput() {
    if (termiosSaved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
        termiosSaved = 0;
    }
}

int osReadInputByte(char* c) {
    ssize_t n = read(STDIN_FILENO, c, 1);
    if (n < 0) return errno == EINTR ? -1 : 0;
    return n == 0 ? 0 : 1;
}

bool osOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

void osSetWindowSize(int cols, int rows) {
    if (osOutputIsTerminal()) std::printf("\x1b[8;%d;%dt", rows, cols);
}

void osMoveCursor(int x, int y) { std::printf("\x1b[%d;%dH", y + 1, x + 1); }

void osClearScreen() {
    std::fputs("\x1b[2J\x1b[H", stdout);
    std::fflush(stdout);
}

long osWriteScreen(const char* data, std::size_t size) {
    const int fd = screenOutput();
    for (;;) {
        ssize_t n = screenBySocket ? send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : write(fd, data, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

void osWaitScreenWritable(int ms) {
    struct pollfd p = {screenOutput(), POLLOUT, 0};
    poll(&p, 1, ms);
}

void osScreenOutputReplaced() { screenChosen = false; }

void osKeepStandardStreamsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
}

unsigned long long osSystemTicks() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const unsigned long long kUnixEpoch = 116444736000000000ULL;  // 100-ns ticks 1601..1970
    return kUnixEpoch + static_cast<unsigned long long>(ts.tv_sec) * 10000000ULL +
           static_cast<unsigned long long>(ts.tv_nsec) / 100ULL;
}

unsigned long long osSteadyTicks() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // +1: a stamp of 0 means "never" to the callers.
    return static_cast<unsigned long long>(ts.tv_sec) * 10000000ULL + static_cast<unsigned long long>(ts.tv_nsec) / 100ULL + 1;
}


void osOnStopRequest(void (*handler)(int)) {
    struct sigaction act = {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &act, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void osShutdownDone() {}

bool osReadRegularFile(const char* path, std::size_t maxBytes, std::string* content, std::string* error) {
    // What a path names, worded to follow it, when it is no regular file.
    auto notRegular = [](mode_t mode) {
        const char* kind = S_ISDIR(mode)    ? "a directory"
                           : S_ISFIFO(mode) ? "a FIFO"
                           : S_ISCHR(mode)  ? "a character device"
                           : S_ISBLK(mode)  ? "a block device"
                           : S_ISSOCK(mode) ? "a socket"
                                            : "something else";
        return std::string("is ") + kind + ", not a regular file";
    };
    auto tooLarge = [maxBytes](unsigned long long size) {
        return "is " + std::to_string(size) + " bytes, more than " + std::to_string(maxBytes);
    };
    struct stat before;
    if (::stat(path, &before) != 0) {
        *error = std::string("cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    if (!S_ISREG(before.st_mode)) {
        *error = notRegular(before.st_mode);
        return false;
    }
    if (static_cast<unsigned long long>(before.st_size) > maxBytes) {
        *error = tooLarge(static_cast<unsigned long long>(before.st_size));
        return false;
    }
    // O_NONBLOCK: a FIFO put in the file's place after the stat opens at
    // once instead of waiting for a writer, and is refused by the fstat.
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = std::string("cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        *error = std::string("cannot be read (") + std::strerror(errno) + ")";
        ::close(fd);
        return false;
    }
    if (!S_ISREG(opened.st_mode)) {
        *error = notRegular(opened.st_mode);
        ::close(fd);
        return false;
    }
    content->clear();
    char chunk[65536];
    bool ok = true;
    while (content->size() <= maxBytes) {
        // At most maxBytes + 1 bytes in all: one more shows a file that grew.
        const std::size_t left = maxBytes + 1 - content->size();
        const std::size_t want = left < sizeof chunk ? left : sizeof chunk;
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::string("cannot be read (") + std::strerror(errno) + ")";
            ok = false;
            break;
        }
        if (n == 0) break;
        content->append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (ok && content->size() > maxBytes) {
        *error = "is more than " + std::to_string(maxBytes) + " bytes";
        ok = false;
    }
    if (!ok) content->clear();
    return ok;
}
