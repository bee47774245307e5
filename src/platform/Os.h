// The operating-system services the program, the simulator and the tests
// use: sockets, waiting, the console and keys, the clock, stop requests,
// files. Each system implements it in one file per subsystem (OsSockets*,
// OsDatagrams*, OsConsole*, OsClock*, OsFiles* with Posix or Windows);
// nothing above this header knows which.
#ifndef OS_H
#define OS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A socket (or, on POSIX, any descriptor that can be waited on).
typedef std::intptr_t OsSocket;
const OsSocket kNoSocket = -1;

// An IPv4 endpoint; address and port in host byte order.
struct OsEndpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// ---- addresses
// Dotted-decimal text to an address; false for anything else.
bool osParseIPv4(const char* text, std::uint32_t* address);
// A host name or dotted-decimal text to its first IPv4 address.
bool osResolveIPv4(const char* host, std::uint32_t* address, std::string* error);
// Dotted-decimal text of an address.
std::string osFormatIPv4(std::uint32_t address);
// The address other machines on this computer's network reach it under
// (the one its route out leaves from), for a server bound to every address;
// false when it has none but loopback. Sends nothing.
bool osOwnIPv4(std::uint32_t* address);

// ---- sockets (never blocking once open; no signal on a broken connection)
// A TCP connection, non-blocking once made; the connect itself waits at most
// timeoutSeconds. A connection onto itself (TCP simultaneous open with
// nothing listening) is refused. kNoSocket and *error on failure.
OsSocket osConnectTcp(const OsEndpoint& to, int timeoutSeconds, std::string* error);
// The same, the connect waiting at most timeoutMs [ms] (at least 1);
// *timedOut, if not null, says whether it failed for want of an answer (a
// host or listener that drops the request) rather than being refused.
OsSocket osConnectTcpWithin(const OsEndpoint& to, int timeoutMs, std::string* error, bool* timedOut);
// A non-blocking UDP socket connected to `to`, so only its datagrams arrive.
OsSocket osOpenUdp(const OsEndpoint& to, std::string* error);
// One read: the byte count (0: the peer closed, or an empty datagram), or -1
// when nothing is waiting or the read failed.
long osReceive(OsSocket s, void* buffer, std::size_t size);
// One read of a stream (a TCP connection) that never waits: the byte count,
// 0 once the connection has ended (closed by the peer, reset, failed), -1
// only when nothing is waiting. If age is not null it gets how long [s]
// before the call returned the bytes reached the socket: on Linux, once
// osStampArrivals was asked, the kernel's stamp of the newest segment the
// read took (so a reader that wants each piece's own stamp reads little at
// a time); 0 where not known (Windows: the read's own time).
long osReceiveStream(OsSocket s, void* buffer, std::size_t size, double* age);
// One send that never waits: the byte count, or -1 (full, refused, closed).
long osSend(OsSocket s, const void* data, std::size_t size);
// Sends count datagrams of size bytes each, laid one after another in data,
// in order and without waiting (one system call where the system has one;
// on Linux one the system cuts apart, so the peer gets them together).
// How many went; a refused one is given up, the rest still go.
int osSendDatagrams(OsSocket s, const void* data, std::size_t size, int count);
// Takes up to count waiting datagrams into buffers of size bytes each, laid
// one after another, without waiting; sizes gets each one's length. How many
// came (0: none waiting). Fewer than count means none was left waiting.
int osReceiveDatagrams(OsSocket s, void* buffers, std::size_t size, int count, std::size_t* sizes);
void osClose(OsSocket s);

// ---- serving sockets (the simulator and test servers; never blocking)
// A UDP socket bound to `at` (port 0: any free one) that takes datagrams
// from any peer and answers each. kNoSocket and *error ("port N is in use",
// "port N: bind: REASON") on failure.
OsSocket osBindUdp(const OsEndpoint& at, std::string* error);
// A TCP listener on `at` (port 0: any free one), errors as osBindUdp's.
OsSocket osListenTcp(const OsEndpoint& at, int backlog, std::string* error);
// One waiting connection, non-blocking and without send delay (no Nagle);
// kNoSocket when none is waiting.
OsSocket osAccept(OsSocket listener);
// The address and port a socket is bound to; false if it has none.
bool osLocalEndpoint(OsSocket s, OsEndpoint* at);
// Asks for a receive buffer of bytes [bytes]; the system may give more or cap it.
bool osSetReceiveBuffer(OsSocket s, int bytes);
// Asks for a send buffer of bytes [bytes], as osSetReceiveBuffer.
bool osSetSendBuffer(OsSocket s, int bytes);
// One stream send that never waits: bytes taken, 0 when the system takes
// none now (full), -1 once the connection failed (closed, reset).
long osSendStream(OsSocket s, const void* data, std::size_t size);
// One datagram to `to` without waiting: the byte count, or -1.
long osSendTo(OsSocket s, const void* data, std::size_t size, const OsEndpoint& to);
// One waiting datagram and, if from is not null, its sender: the byte count,
// or -1 when none is waiting or the read failed.
long osReceiveFrom(OsSocket s, void* buffer, std::size_t size, OsEndpoint* from);
// As osSendDatagrams, the k-th datagram to to[k].
int osSendDatagramsTo(OsSocket s, const void* data, std::size_t size, int count, const OsEndpoint* to);
// As osReceiveDatagrams, from[k] getting the k-th datagram's sender (from may be null).
int osReceiveDatagramsFrom(OsSocket s, void* buffers, std::size_t size, int count, std::size_t* sizes,
                           OsEndpoint* from);
// Asks the system to note when each datagram or stream segment reaches s
// (Linux: the kernel's receive stamp), for osReceiveDatagramsAged and
// osReceiveStream; false where it cannot.
bool osStampArrivals(OsSocket s);
// As osReceiveDatagramsFrom, ages[k] getting how long [s] before the call
// returned the k-th datagram reached the socket: a datagram that waited while
// the caller was busy is timed by its arrival, not by its read. 0 when not
// known (no stamps asked for, or none on this system). Takes at most 256.
int osReceiveDatagramsAged(OsSocket s, void* buffers, std::size_t size, int count, std::size_t* sizes,
                           OsEndpoint* from, double* ages);

// Waits until one of the sockets can be read, or (watchInput) standard input
// has something, or timeoutMs [ms] pass. readable, if not null, gets one flag
// per socket. Never returns early without a reason, so callers do not spin.
void osWait(const OsSocket* sockets, int count, bool* readable, int timeoutMs, bool watchInput);
void osSleepMs(int ms);

// One socket of a wait that asks for reading, writing or both.
struct OsWaitItem {
    OsSocket socket = kNoSocket;  // kNoSocket: left out
    bool read = false;            // asked for
    bool write = false;
    bool readable = false;  // found (also for a failed or closed socket)
    bool writable = false;
};
// Waits until one of any number of sockets is ready as asked, or timeoutMs
// [ms] pass, or a signal arrives; sets each item's readable and writable.
void osWaitFor(OsWaitItem* items, int count, int timeoutMs);

// ---- a wake-up that another thread can send and osWait can see
struct OsWaker {
    OsSocket readEnd = kNoSocket;  // wait on this
    OsSocket writeEnd = kNoSocket;
};
bool osWakerOpen(OsWaker* waker, std::string* error);
// Never blocks; a wake-up already pending is enough.
void osWakerSignal(const OsWaker& waker);
// Takes every pending wake-up.
void osWakerDrain(const OsWaker& waker);
void osWakerClose(OsWaker* waker);

// ---- a one-shot timer that one thread arms and osWait in another sees fire
// (Linux; elsewhere osTimerOpen finds none, and the caller wakes its waiter instead)
struct OsTimer {
    OsSocket readEnd = kNoSocket;  // wait on this
};
bool osTimerOpen(OsTimer* timer);
// Fires once, microseconds [us] from now (at least 1), replacing an earlier
// arming; false where there is no timer.
bool osTimerArm(const OsTimer& timer, long microseconds);
// Takes a firing.
void osTimerDrain(const OsTimer& timer);
void osTimerClose(OsTimer* timer);

// ---- keys and the console
// Reads what standard input has without waiting, as keys: the first call
// turns a terminal to key-at-a-time without echo (undone by osRestoreInput,
// also at exit and on an unhandled stop signal). Returns the bytes read, 0
// when none are waiting, -1 once input has ended.
int osReadKeys(char* buffer, int size);
// Puts the terminal back; safe from a signal handler and more than once.
void osRestoreInput();
// One byte of a typed line, waiting for it: 1, 0 at end of input, -1 when
// interrupted (a stop request may be pending).
int osReadInputByte(char* c);
// Whether standard output is a terminal (a console on Windows).
bool osOutputIsTerminal();
// The terminal's size in characters (cols x rows) as it is now, the window
// the user sees (never asked to change); false when standard output is not
// a terminal or the system does not say. On POSIX the size is read again
// after each SIGWINCH (the terminal was resized), else the last one is kept.
bool osConsoleSize(int* cols, int* rows);
// Cursor to column x, row y (0-based); clear and home. Through standard output.
void osMoveCursor(int x, int y);
void osClearScreen();
// A write of status-screen text that never waits: bytes taken, 0 when the
// terminal takes none now, -1 when it never will (closed).
long osWriteScreen(const char* data, std::size_t size);
// Waits at most ms until a screen write may take bytes again.
void osWaitScreenWritable(int ms);
// Standard output was replaced (dup2, as a test capturing it does): the next
// screen write looks at what it is now. Screen writes look once, not on
// every pass, as a program keeps its standard output.
void osScreenOutputReplaced();
// Opens the null device on any standard stream that is closed, so no socket
// opened later takes its number; on Windows, makes output streams binary.
void osKeepStandardStreamsOpen();

// ---- clock
// UTC as 100-ns ticks since 1601-01-01.
unsigned long long osSystemTicks();
// 100-ns ticks of a clock that only goes forward (not set by anyone, not
// moved by the wall clock), from an arbitrary origin; never 0.
unsigned long long osSteadyTicks();

// ---- threads
// Names the calling thread for the system's tools (top -H, /proc/PID/task/*/comm),
// so a thread's CPU can be told apart; at most 15 characters are kept.
void osNameThisThread(const char* name);
// Lets the calling thread yield to the process's other threads when they
// share a core (Linux: 10 more nice for it alone; Windows: below normal), for
// background work that must never delay a time-critical thread.
void osLowerThisThreadPriority();

// ---- stop requests
// Calls handler (from a signal or the system's console thread, so it may only
// set flags) with a signal number when the operator or the system asks the
// program to end: on POSIX SIGINT, SIGTERM, SIGHUP, SIGQUIT; on Windows
// Ctrl-C (2, as SIGINT), Ctrl-Break (3, as SIGQUIT), and closing the window,
// logging off or shutting down (1, as SIGHUP). Broken pipes stop killing the
// program.
void osOnStopRequest(void (*handler)(int));
// On a fatal signal (POSIX: SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT;
// Windows: the C runtime's SIGSEGV, SIGILL, SIGFPE, SIGABRT) gives the
// terminal back (osRestoreInput), writes message and the signal's name on
// standard error, and lets the signal take the course it had before (a
// sanitizer's report, a core, the default end). Nothing else can run
// soundly there: the program's own shutdown does not. message must live
// for the whole run.
void osOnFatalSignal(const char* message);
// Says the shutdown is over (robots stopped and dark). Windows ends a
// program whose window is being closed as soon as its handler returns; the
// handler waits for this, at most a few seconds.
void osShutdownDone();

// ---- files
// Reads a whole regular file (or what a symbolic link to one names) of at
// most maxBytes bytes into *content, without ever waiting on anything else:
// what the path names is looked at before it is opened and again once open
// (which itself never waits), so a FIFO, device or directory, even one put
// in its place in between, is refused unread, and the read stops at
// maxBytes + 1. False with *error otherwise, worded to follow a file name:
// "cannot be read (REASON)", "is a directory, not a regular file", "is
// 1048577 bytes, more than 1048576".
bool osReadRegularFile(const char* path, std::size_t maxBytes, std::string* content, std::string* error);

// Which file a path names: its device and inode (Windows: volume and file
// index), so two names of one file compare equal.
struct OsFileIdentity {
    unsigned long long device = 0, inode = 0;
    bool known = false;
};
inline bool operator==(const OsFileIdentity& a, const OsFileIdentity& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// Opens a regular file (or what a symbolic link to one names) for reading
// in binary, never waiting: the open itself cannot block (O_NONBLOCK), and
// what was opened is looked at before anything is read, so a FIFO, device
// or directory is refused unread. nullptr with *error worded as for
// osReadRegularFile otherwise; *identity (when given) is the opened file's.
std::FILE* osOpenRegularFileForReading(const char* path, OsFileIdentity* identity, std::string* error);

// What a path names itself, a final symbolic link not followed.
enum class OsPathKind { Missing, Regular, Link, Directory, Other, Unknown };
// Kind of path; *identity for a regular file; *what words a kind other than
// Missing or Regular to follow the file's name ("is a FIFO", "is a symbolic
// link", "cannot be looked at (REASON)").
OsPathKind osPathKind(const char* path, OsFileIdentity* identity, std::string* what);

// Creates path as a new regular file for writing in binary, exclusively:
// anything already there, a symbolic link included (never followed), makes
// it fail with *exists true. nullptr with *error ("cannot be made (REASON)").
std::FILE* osCreateNewFile(const char* path, bool* exists, std::string* error);
// Opens the regular file path for writing in binary from its start, cut to
// nothing, when it is still the file identity names: a symbolic link, a
// FIFO or a device put there instead is refused unopened or unwritten.
std::FILE* osRewriteRegularFile(const char* path, const OsFileIdentity& identity, std::string* error);
// Moves the file from onto to. With replace false it fails, *exists true,
// when anything is at to (in one step, so nothing put there is lost);
// with replace true what is at to is replaced (the name, never a link's target).
bool osMoveFile(const char* from, const char* to, bool replace, bool* exists, std::string* error);
// Removes the name path (a symbolic link itself, never what it names).
bool osRemoveName(const char* path);

#endif
