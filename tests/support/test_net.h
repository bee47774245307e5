// Sockets, environment and files for tests, the same on Linux and Windows.
#ifndef TEST_NET_H
#define TEST_NET_H

#include <cstddef>
#include <cstdint>
#include <string>

typedef std::intptr_t TestSocket;
const TestSocket kNoTestSocket = -1;

// Where a datagram came from, to answer it.
struct TestPeer {
    unsigned char raw[16] = {};  // a sockaddr_in
};

// A TCP listener on 127.0.0.1 with an ephemeral port, written to *port.
TestSocket testListenTcp(int* port);
TestSocket testAccept(TestSocket listener);
// A UDP socket bound to 127.0.0.1 with an ephemeral port.
TestSocket testBindUdp(int* port);
// Waits (bounded) until s is readable; false on time-out.
bool testWaitReadable(TestSocket s, int timeoutMs);
// Blocking send (no SIGPIPE); the byte count or -1.
long testSend(TestSocket s, const void* data, std::size_t size);
long testRecvFrom(TestSocket s, void* buffer, std::size_t size, TestPeer* from);
long testSendTo(TestSocket s, const void* data, std::size_t size, const TestPeer& to);
void testClose(TestSocket s);
// Closes a TCP connection with a reset (SO_LINGER 0), as a crashed peer's does.
void testResetClose(TestSocket s);
// Bytes queued for reading on s.
std::size_t testQueuedBytes(TestSocket s);
// Open descriptors (handles on Windows), to see that nothing leaks.
int testOpenHandleCount();

// Sets an environment variable; null unsets it.
void testSetEnv(const char* name, const char* value);
// A new empty file in the temporary folder; its path.
std::string testTempFile(const char* stem);

#endif
