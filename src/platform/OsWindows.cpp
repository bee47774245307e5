// The system services on Windows: Winsock 2, the console API, the system
// clock and console control handlers.
#include "Os.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ScreenEscapes.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace {

// ---- Winsock
std::once_flag winsockOnce;
bool winsockReady = false;

bool startWinsock() {
    std::call_once(winsockOnce, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
        if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
            WSACleanup();
            return;
        }
        winsockReady = true;
    });
    return winsockReady;
}

std::string systemText(DWORD code) {
    char text[256] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) text[--n] = '\0';
    if (n == 0) std::snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(code));
    return text;
}

std::string socketError(const char* what) { return std::string(what) + ": " + systemText(WSAGetLastError()); }

sockaddr_in toSockaddr(const OsEndpoint& e) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    a.sin_addr.s_addr = htonl(e.address);
    return a;
}

SOCKET asSocket(OsSocket s) { return static_cast<SOCKET>(s); }

// Not inherited by programs we might start, as close-on-exec elsewhere.
void keepPrivate(SOCKET s) { SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0); }

// A new socket of ours, Winsock started first; INVALID_SOCKET and *error on failure.
SOCKET openSocket(int type, int protocol, std::string* error) {
    if (!startWinsock()) {
        *error = "Winsock 2.2 is not available";
        return INVALID_SOCKET;
    }
    SOCKET s = socket(AF_INET, type, protocol);
    if (s == INVALID_SOCKET) {
        *error = socketError("socket");
        return INVALID_SOCKET;
    }
    keepPrivate(s);
    return s;
}

bool setNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

// ---- standard input
enum InputKind { cInputUnknown, cInputConsole, cInputPipe, cInputFile, cInputNone };
InputKind inputKind = cInputUnknown;
bool inputAtEnd = false;
DWORD savedInputMode = 0;
volatile LONG inputModeSaved = 0;

HANDLE inputHandle() { return GetStdHandle(STD_INPUT_HANDLE); }

InputKind classifyInput() {
    if (inputKind != cInputUnknown) return inputKind;
    HANDLE h = inputHandle();
    DWORD mode = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        inputKind = cInputNone;
    } else if (GetConsoleMode(h, &mode)) {
        inputKind = cInputConsole;
    } else {
        DWORD type = GetFileType(h);
        inputKind = type == FILE_TYPE_PIPE ? cInputPipe : type == FILE_TYPE_UNKNOWN ? cInputNone : cInputFile;
    }
    return inputKind;
}

void restoreInputAtExit() { osRestoreInput(); }

// Key-at-a-time without echo; Ctrl-C still reaches the control handler.
// Quick-edit selection is turned off: it would hold every screen write, and
// with it the control loop, while the operator marks text.
void prepareConsoleInput() {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    HANDLE h = inputHandle();
    DWORD mode = 0;
    if (!GetConsoleMode(h, &mode)) return;
    savedInputMode = mode;
    DWORD raw = (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_QUICK_EDIT_MODE)) |
                ENABLE_PROCESSED_INPUT | ENABLE_EXTENDED_FLAGS;
    if (!SetConsoleMode(h, raw)) return;
    InterlockedExchange(&inputModeSaved, 1);
    std::atexit(restoreInputAtExit);
}

// Whether standard input has something to read now (or has ended).
bool inputWaiting() {
    switch (classifyInput()) {
    case cInputConsole: {
        DWORD events = 0;
        return GetNumberOfConsoleInputEvents(inputHandle(), &events) && events > 0;
    }
    case cInputPipe: {
        DWORD available = 0;
        if (!PeekNamedPipe(inputHandle(), nullptr, 0, nullptr, &available, nullptr)) return true;  // broken: at end
        return available > 0;
    }
    case cInputFile:
        return !inputAtEnd;
    default:
        return false;
    }
}

// ---- standard output
// A console gets the screen through console calls: the screen's few escape
// sequences become cursor moves and clears. That works on every Windows
// console, old ones without escape sequences included, and unlike escape
// sequences it also draws right in Wine's console. Anything else (a pipe, a
// file) gets the bytes as they stand.
enum OutputKind { cOutputUnknown, cOutputConsole, cOutputOther };
OutputKind outputKind = cOutputUnknown;

HANDLE outputHandle() { return GetStdHandle(STD_OUTPUT_HANDLE); }

OutputKind classifyOutput() {
    if (outputKind == cOutputUnknown) {
        DWORD mode = 0;
        outputKind = GetConsoleMode(outputHandle(), &mode) ? cOutputConsole : cOutputOther;
    }
    return outputKind;
}

void fillConsole(HANDLE h, COORD from, DWORD cells) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(h, &info)) return;
    DWORD written = 0;
    FillConsoleOutputCharacterA(h, ' ', cells, from, &written);
    FillConsoleOutputAttribute(h, info.wAttributes, cells, from, &written);
}

// Clears from the cursor to the end of its line, or of the screen buffer.
void clearFromCursor(HANDLE h, bool wholeRest) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(h, &info)) return;
    const DWORD width = static_cast<DWORD>(info.dwSize.X);
    DWORD cells = width - static_cast<DWORD>(info.dwCursorPosition.X);
    if (wholeRest) cells += width * static_cast<DWORD>(info.dwSize.Y - info.dwCursorPosition.Y - 1);
    fillConsole(h, info.dwCursorPosition, cells);
}

void clearConsole(HANDLE h) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(h, &info)) return;
    COORD home = {0, 0};
    fillConsole(h, home, static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y));
    SetConsoleCursorPosition(h, home);
}

void consoleCursorTo(HANDLE h, int x, int y) {
    COORD at = {static_cast<SHORT>(x), static_cast<SHORT>(y)};
    SetConsoleCursorPosition(h, at);
}

void writeConsoleText(HANDLE h, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD chunk = size > 16384 ? 16384 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteConsoleA(h, data, chunk, &written, nullptr) || written == 0) return;
        data += written;
        size -= written;
    }
}

// Text with the screen's escape sequences carried out by console calls.
void writeConsoleScreen(const char* data, std::size_t size) {
    HANDLE h = outputHandle();
    for (const ScreenPiece& p : splitScreenEscapes(data, size)) {
        switch (p.kind) {
        case ScreenPiece::cText:
            writeConsoleText(h, data + p.at, p.size);
            break;
        case ScreenPiece::cCursorTo:
            consoleCursorTo(h, p.col, p.row);
            break;
        case ScreenPiece::cClearBelow:
            clearFromCursor(h, true);
            break;
        case ScreenPiece::cClearAll:
            clearConsole(h);
            break;
        case ScreenPiece::cClearLineEnd:
            clearFromCursor(h, false);
            break;
        }
    }
}

// ---- stop requests
void (*stopHandler)(int) = nullptr;
HANDLE shutdownDone = nullptr;
HANDLE mainThread = nullptr;
// [ms] Windows ends a program 5 s after the close of its window.
const DWORD kCloseGraceMs = 4500;

BOOL WINAPI onConsoleControl(DWORD event) {
    int sig = 0;
    switch (event) {
    case CTRL_C_EVENT:
        sig = 2;
        break;
    case CTRL_BREAK_EVENT:
        sig = 3;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        sig = 1;
        break;
    default:
        return FALSE;
    }
    if (stopHandler) stopHandler(sig);
    // A prompt blocked in a read would not see the request otherwise.
    if (mainThread) CancelSynchronousIo(mainThread);
    if (sig == 1 && shutdownDone) {
        // Returning ends the program at once: first the robots must stop.
        // Once they have, the main thread's own exit (with its status) comes
        // while this one still waits.
        if (WaitForSingleObject(shutdownDone, kCloseGraceMs) == WAIT_OBJECT_0) Sleep(kCloseGraceMs);
    }
    return TRUE;
}

}  // namespace

bool osParseIPv4(const char* text, std::uint32_t* address) {
    if (text == nullptr || !startWinsock()) return false;
    in_addr parsed;
    if (inet_pton(AF_INET, text, &parsed) != 1) return false;
    *address = ntohl(parsed.s_addr);
    return true;
}

bool osResolveIPv4(const char* host, std::uint32_t* address, std::string* error) {
    if (!startWinsock()) {
        *error = "Winsock 2.2 is not available";
        return false;
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        *error = rc != 0 ? systemText(static_cast<DWORD>(rc)) : "no IPv4 address";
        return false;
    }
    *address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return true;
}

OsSocket osConnectTcp(const OsEndpoint& to, int timeoutSeconds, std::string* error) {
    sockaddr_in server = toSockaddr(to);
    SOCKET s = openSocket(SOCK_STREAM, IPPROTO_TCP, error);
    if (s == INVALID_SOCKET) return kNoSocket;
    // Non-blocking from the start, so the connect waits at most timeoutSeconds.
    if (!setNonBlocking(s)) {
        *error = socketError("ioctlsocket");
        closesocket(s);
        return kNoSocket;
    }
    if (connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            *error = socketError("connect");
            closesocket(s);
            return kNoSocket;
        }
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval limit = {timeoutSeconds, 0};
        int ready = select(0, nullptr, &writable, &failed, &limit);
        int soError = 0;
        int length = sizeof soError;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
        if (ready <= 0 || FD_ISSET(s, &failed) || soError != 0) {
            *error = std::string("connect: ") +
                     systemText(ready == 0 ? static_cast<DWORD>(WSAETIMEDOUT)
                                           : static_cast<DWORD>(soError != 0 ? soError : WSAECONNREFUSED));
            closesocket(s);
            return kNoSocket;
        }
    }
    sockaddr_in local = {};
    int localLength = sizeof local;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
        local.sin_port == server.sin_port && local.sin_addr.s_addr == server.sin_addr.s_addr) {
        *error = std::string("connect: ") + systemText(WSAECONNREFUSED);
        closesocket(s);
        return kNoSocket;
    }
    return static_cast<OsSocket>(s);
}

OsSocket osOpenUdp(const OsEndpoint& to, std::string* error) {
    sockaddr_in peer = toSockaddr(to);
    SOCKET s = openSocket(SOCK_DGRAM, IPPROTO_UDP, error);
    if (s == INVALID_SOCKET) return kNoSocket;
    // A gateway that is not up yet answers with "port unreachable"; Windows
    // would fail the next read for it. The next refresh simply tries again.
    BOOL report = FALSE;
    DWORD ignored = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &ignored, nullptr, nullptr);
    if (connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 || !setNonBlocking(s)) {
        *error = systemText(WSAGetLastError());
        closesocket(s);
        return kNoSocket;
    }
    return static_cast<OsSocket>(s);
}

long osReceive(OsSocket s, void* buffer, std::size_t size) {
    int n = recv(asSocket(s), static_cast<char*>(buffer), static_cast<int>(size), 0);
    if (n >= 0) return n;
    // A datagram larger than the buffer arrives cut short: still one datagram.
    return WSAGetLastError() == WSAEMSGSIZE ? static_cast<long>(size) : -1;
}

long osSend(OsSocket s, const void* data, std::size_t size) {
    int n = send(asSocket(s), static_cast<const char*>(data), static_cast<int>(size), 0);
    return n < 0 ? -1 : n;
}

// Winsock has no call for many datagrams: one send or receive each.
int osSendDatagrams(OsSocket s, const void* data, std::size_t size, int count) {
    const char* at = static_cast<const char*>(data);
    int went = 0;
    for (int k = 0; k < count; ++k) went += osSend(s, at + static_cast<std::size_t>(k) * size, size) >= 0 ? 1 : 0;
    return went;
}

int osReceiveDatagrams(OsSocket s, void* buffers, std::size_t size, int count, std::size_t* sizes) {
    char* at = static_cast<char*>(buffers);
    int got = 0;
    while (got < count) {
        long n = osReceive(s, at + static_cast<std::size_t>(got) * size, size);
        if (n < 0) break;
        sizes[got++] = static_cast<std::size_t>(n);
    }
    return got;
}

void osClose(OsSocket s) {
    if (s != kNoSocket) closesocket(asSocket(s));
}

void osWait(const OsSocket* sockets, int count, bool* readable, int timeoutMs, bool watchInput) {
    const int kMax = 8;
    WSAPOLLFD fds[kMax];
    ULONG n = 0;
    for (int k = 0; k < count && k < kMax; ++k) {
        if (readable) readable[k] = false;
        if (sockets[k] == kNoSocket) continue;
        fds[n].fd = asSocket(sockets[k]);
        fds[n].events = POLLRDNORM;
        fds[n].revents = 0;
        ++n;
    }
    watchInput = watchInput && !inputAtEnd && classifyInput() != cInputNone;
    // Standard input cannot be waited on together with sockets: with it, the
    // wait goes in slices of 10 ms, looking at the input between them.
    const int kSliceMs = 10;
    int left = timeoutMs < 0 ? 0 : timeoutMs;
    for (;;) {
        const int slice = watchInput && left > kSliceMs ? kSliceMs : left;
        int ready = 0;
        if (n > 0) {
            ready = WSAPoll(fds, n, slice);
        } else if (slice > 0) {
            Sleep(static_cast<DWORD>(slice));
        }
        if (ready > 0) break;
        left -= slice;
        if ((watchInput && inputWaiting()) || left <= 0) break;
    }
    if (readable == nullptr) return;
    ULONG at = 0;
    for (int k = 0; k < count && k < kMax; ++k) {
        if (sockets[k] == kNoSocket) continue;
        readable[k] = (fds[at++].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    }
}

void osSleepMs(int ms) {
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

// Windows pipes cannot be waited on together with sockets, so the wake-up
// is a datagram from one loopback socket to another.
bool osWakerOpen(OsWaker* waker, std::string* error) {
    if (!startWinsock()) {
        *error = "Winsock 2.2 is not available";
        return false;
    }
    SOCKET reader = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    SOCKET writer = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bool ok = reader != INVALID_SOCKET && writer != INVALID_SOCKET &&
              bind(reader, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              getsockname(reader, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
              connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && setNonBlocking(reader) &&
              setNonBlocking(writer);
    if (!ok) {
        *error = systemText(WSAGetLastError());
        if (reader != INVALID_SOCKET) closesocket(reader);
        if (writer != INVALID_SOCKET) closesocket(writer);
        return false;
    }
    keepPrivate(reader);
    keepPrivate(writer);
    waker->readEnd = static_cast<OsSocket>(reader);
    waker->writeEnd = static_cast<OsSocket>(writer);
    return true;
}

void osWakerSignal(const OsWaker& waker) {
    if (waker.writeEnd == kNoSocket) return;
    char b = 1;
    send(asSocket(waker.writeEnd), &b, 1, 0);  // a full queue already means "wake"
}

void osWakerDrain(const OsWaker& waker) {
    char drain[64];
    while (recv(asSocket(waker.readEnd), drain, sizeof drain, 0) >= 0) {
    }
}

void osWakerClose(OsWaker* waker) {
    osClose(waker->readEnd);
    osClose(waker->writeEnd);
    waker->readEnd = waker->writeEnd = kNoSocket;
}

int osReadKeys(char* buffer, int size) {
    if (inputAtEnd) return -1;
    HANDLE h = inputHandle();
    switch (classifyInput()) {
    case cInputConsole: {
        prepareConsoleInput();
        int got = 0;
        // Every record is taken, keys or not, so the console is not seen as
        // having input again at once.
        while (got < size) {
            DWORD events = 0;
            if (!GetNumberOfConsoleInputEvents(h, &events) || events == 0) break;
            INPUT_RECORD records[32];
            DWORD read = 0;
            DWORD want = events < 32 ? events : 32;
            if (want > static_cast<DWORD>(size - got)) want = static_cast<DWORD>(size - got);
            if (!ReadConsoleInputA(h, records, want, &read) || read == 0) break;
            for (DWORD k = 0; k < read; ++k) {
                const KEY_EVENT_RECORD& key = records[k].Event.KeyEvent;
                if (records[k].EventType == KEY_EVENT && key.bKeyDown && key.uChar.AsciiChar != 0) {
                    buffer[got++] = key.uChar.AsciiChar;
                }
            }
        }
        return got;
    }
    case cInputPipe: {
        DWORD available = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
            inputAtEnd = true;  // the writer has gone: nothing more will come
            return -1;
        }
        if (available == 0) return 0;
        DWORD want = available < static_cast<DWORD>(size) ? available : static_cast<DWORD>(size);
        DWORD read = 0;
        if (!ReadFile(h, buffer, want, &read, nullptr) || read == 0) {
            inputAtEnd = true;
            return -1;
        }
        return static_cast<int>(read);
    }
    case cInputFile: {
        DWORD read = 0;
        if (!ReadFile(h, buffer, static_cast<DWORD>(size), &read, nullptr) || read == 0) {
            inputAtEnd = true;  // end of the file, or the null device
            return -1;
        }
        return static_cast<int>(read);
    }
    default:
        inputAtEnd = true;
        return -1;
    }
}

void osRestoreInput() {
    if (InterlockedExchange(&inputModeSaved, 0) == 1) SetConsoleMode(inputHandle(), savedInputMode);
}

int osReadInputByte(char* c) {
    HANDLE h = inputHandle();
    DWORD read = 0;
    if (ReadFile(h, c, 1, &read, nullptr)) {
        if (read == 1) return 1;
        // A console read ends empty when Ctrl-C is pressed; a console never ends.
        return classifyInput() == cInputConsole ? -1 : 0;
    }
    return GetLastError() == ERROR_OPERATION_ABORTED ? -1 : 0;
}

bool osOutputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(outputHandle(), &mode) != 0;
}

// As "mode 100, 40": the buffer and the window both cols x rows.
void osSetWindowSize(int cols, int rows) {
    HANDLE h = outputHandle();
    if (!osOutputIsTerminal()) return;
    SMALL_RECT tiny = {0, 0, 0, 0};
    SetConsoleWindowInfo(h, TRUE, &tiny);  // first smaller than any buffer
    COORD size = {static_cast<SHORT>(cols), static_cast<SHORT>(rows)};
    SetConsoleScreenBufferSize(h, size);
    SMALL_RECT window = {0, 0, static_cast<SHORT>(cols - 1), static_cast<SHORT>(rows - 1)};
    SetConsoleWindowInfo(h, TRUE, &window);
}

void osMoveCursor(int x, int y) {
    if (classifyOutput() == cOutputConsole) {
        std::fflush(stdout);
        consoleCursorTo(outputHandle(), x, y);
        return;
    }
    std::printf("\x1b[%d;%dH", y + 1, x + 1);
}

void osClearScreen() {
    if (classifyOutput() == cOutputConsole) {
        std::fflush(stdout);
        clearConsole(outputHandle());
        return;
    }
    std::fputs("\x1b[2J\x1b[H", stdout);
    std::fflush(stdout);
}

long osWriteScreen(const char* data, std::size_t size) {
    std::fflush(stdout);  // what the program printed before goes first
    if (classifyOutput() == cOutputConsole) {
        writeConsoleScreen(data, size);
        return static_cast<long>(size);
    }
    DWORD written = 0;
    if (!WriteFile(outputHandle(), data, static_cast<DWORD>(size), &written, nullptr)) return -1;
    return static_cast<long>(written);
}

void osWaitScreenWritable(int ms) { osSleepMs(ms); }

void osScreenOutputReplaced() {}  // the standard handle is looked up on every write

void osKeepStandardStreamsOpen() {
    // Windows never hands a standard stream's number to a socket. The
    // streams are made binary instead, so the program writes the same bytes
    // as elsewhere: its lines already end as a terminal wants them.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

unsigned long long osSystemTicks() {
    SYSTEMTIME st;
    FILETIME ft;
    GetSystemTime(&st);
    SystemTimeToFileTime(&st, &ft);
    return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) + ft.dwLowDateTime;
}

unsigned long long osSteadyTicks() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const unsigned long long count = static_cast<unsigned long long>(now.QuadPart);
    const unsigned long long perSecond = static_cast<unsigned long long>(frequency.QuadPart);
    // Whole seconds and the rest apart, so the product cannot overflow; +1: 0 means "never".
    return count / perSecond * 10000000ULL + count % perSecond * 10000000ULL / perSecond + 1;
}


void osOnStopRequest(void (*handler)(int)) {
    stopHandler = handler;
    if (shutdownDone == nullptr) shutdownDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (mainThread == nullptr) {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    }
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void osShutdownDone() {
    if (shutdownDone) SetEvent(shutdownDone);
}

bool osReadRegularFile(const char* path, std::size_t maxBytes, std::string* content, std::string* error) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *error = "cannot be read (" + systemText(GetLastError()) + ")";
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *error = "is a directory, not a regular file";
        return false;
    }
    // Opening a pipe or device never waits; reading one might, so what was
    // opened is looked at before any read.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = "cannot be read (" + systemText(GetLastError()) + ")";
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    bool ok = true;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = "is a device, pipe or directory, not a regular file";
        ok = false;
    } else if (!GetFileSizeEx(h, &size)) {
        *error = "cannot be read (" + systemText(GetLastError()) + ")";
        ok = false;
    } else if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        *error = "is " + std::to_string(size.QuadPart) + " bytes, more than " + std::to_string(maxBytes);
        ok = false;
    }
    content->clear();
    char chunk[65536];
    while (ok && content->size() <= maxBytes) {
        // At most maxBytes + 1 bytes in all: one more shows a file that grew.
        const std::size_t left = maxBytes + 1 - content->size();
        const DWORD want = static_cast<DWORD>(left < sizeof chunk ? left : sizeof chunk);
        DWORD got = 0;
        if (!ReadFile(h, chunk, want, &got, nullptr)) {
            *error = "cannot be read (" + systemText(GetLastError()) + ")";
            ok = false;
            break;
        }
        if (got == 0) break;
        content->append(chunk, got);
    }
    CloseHandle(h);
    if (ok && content->size() > maxBytes) {
        *error = "is more than " + std::to_string(maxBytes) + " bytes";
        ok = false;
    }
    if (!ok) content->clear();
    return ok;
}
