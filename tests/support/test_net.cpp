#include "test_net.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
typedef int AddressLength;
// The static object declared with this type runs the constructor before main, because Winsock
// calls fail until WSAStartup has been made.
struct WindowsStarter {
    WindowsStarter() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        // Captured output is compared byte for byte: files binary by default
        // (GoogleTest reads its capture files back so), and standard output
        // binary as the program's own.
        _fmode = _O_BINARY;
        _setmode(_fileno(stdout), _O_BINARY);
    }
} windowsStarter;
SOCKET raw(TestSocket s) { return static_cast<SOCKET>(s); }
TestSocket wrap(SOCKET s) { return s == INVALID_SOCKET ? kNoTestSocket : static_cast<TestSocket>(s); }
#else
typedef socklen_t AddressLength;
int raw(TestSocket s) { return static_cast<int>(s); }
TestSocket wrap(int s) { return s < 0 ? kNoTestSocket : s; }
#endif

TestSocket bound(int type, int* port) {
    TestSocket s = wrap(socket(AF_INET, type, 0));
    if (s == kNoTestSocket) return s;
    // The zeroed sin_port asks the system for a free port; getsockname then writes the chosen one
    // back into a.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    AddressLength len = sizeof a;
    if (bind(raw(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(raw(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        testClose(s);
        return kNoTestSocket;
    }
    *port = ntohs(a.sin_port);
    return s;
}

}  // namespace

TestSocket testListenTcp(int* port) {
    TestSocket s = bound(SOCK_STREAM, port);
    // With a backlog, a client's connect can complete before testAccept() is called, so one thread
    // can play both ends.
    if (s != kNoTestSocket && listen(raw(s), 8) != 0) {
        testClose(s);
        return kNoTestSocket;
    }
    return s;
}

TestSocket testAccept(TestSocket listener) { return wrap(accept(raw(listener), nullptr, nullptr)); }

TestSocket testBindUdp(int* port) { return bound(SOCK_DGRAM, port); }

bool testWaitReadable(TestSocket s, int timeoutMs) {
#ifdef _WIN32
    WSAPOLLFD p = {raw(s), POLLRDNORM, 0};
    return WSAPoll(&p, 1, timeoutMs) > 0;
#else
    // A hang-up or socket error also makes poll return above 0, so true may mean that the next
    // read reports an end or a failure.
    pollfd p = {raw(s), POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
#endif
}

long testSend(TestSocket s, const void* data, std::size_t size) {
#ifdef _WIN32
    return send(raw(s), static_cast<const char*>(data), static_cast<int>(size), 0);
#else
    return static_cast<long>(send(raw(s), data, size, MSG_NOSIGNAL));
#endif
}

long testRecvFrom(TestSocket s, void* buffer, std::size_t size, TestPeer* from) {
    sockaddr_in peer = {};
    AddressLength len = sizeof peer;
#ifdef _WIN32
    long n = recvfrom(raw(s), static_cast<char*>(buffer), static_cast<int>(size), 0,
                      reinterpret_cast<sockaddr*>(&peer), &len);
#else
    long n = static_cast<long>(recvfrom(raw(s), buffer, size, 0, reinterpret_cast<sockaddr*>(&peer), &len));
#endif
    if (n >= 0 && from != nullptr) std::memcpy(from->raw, &peer, sizeof peer);
    return n;
}

long testSendTo(TestSocket s, const void* data, std::size_t size, const TestPeer& to) {
    // Copied into a real sockaddr_in because the byte array in TestPeer has no alignment guarantee
    // for one.
    sockaddr_in peer;
    std::memcpy(&peer, to.raw, sizeof peer);
#ifdef _WIN32
    return sendto(raw(s), static_cast<const char*>(data), static_cast<int>(size), 0,
                  reinterpret_cast<sockaddr*>(&peer), sizeof peer);
#else
    return static_cast<long>(sendto(raw(s), data, size, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer));
#endif
}

void testClose(TestSocket s) {
    // Closing kNoTestSocket does nothing, so callers may pass the result of a failed open.
    if (s == kNoTestSocket) return;
#ifdef _WIN32
    closesocket(raw(s));
#else
    close(raw(s));
#endif
}

void testResetClose(TestSocket s) {
    if (s == kNoTestSocket) return;
    struct linger now = {};
    now.l_onoff = 1;
    now.l_linger = 0;  // a close that sends a reset, not a goodbye
    setsockopt(raw(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
    testClose(s);
}

std::size_t testQueuedBytes(TestSocket s) {
#ifdef _WIN32
    u_long queued = 0;
    ioctlsocket(raw(s), FIONREAD, &queued);
#else
    // Stays 0 if the query fails.
    int queued = 0;
    ioctl(raw(s), FIONREAD, &queued);
#endif
    return static_cast<std::size_t>(queued);
}

int testOpenHandleCount() {
#ifdef _WIN32
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return static_cast<int>(count);
#else
    int n = 0;
    // The count includes "." and ".." and the descriptor opendir itself holds, so compare two
    // counts rather than reading one as absolute.
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
    return n;
#endif
}

void testSetEnv(const char* name, const char* value) {
#ifdef _WIN32
    // An empty value removes the variable here, whereas setenv in the other branch keeps it, set
    // to empty.
    _putenv_s(name, value ? value : "");
#else
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

std::string testTempFile(const char* stem) {
#ifdef _WIN32
    char folder[MAX_PATH + 1] = "";
    char path[MAX_PATH + 1] = "";
    GetTempPathA(sizeof folder, folder);
    // Passing 0 makes Windows pick a unique name and create the file; only the first three
    // characters of stem are used.
    if (GetTempFileNameA(folder, stem, 0, path) == 0) return std::string();
    return path;
#else
    std::string path = std::string("/tmp/") + stem + "-XXXXXX";
    // mkstemp replaces the X's in place, so path must be writable and afterwards holds the real
    // name.
    int fd = mkstemp(&path[0]);
    if (fd < 0) return std::string();
    close(fd);
    return path;
#endif
}
