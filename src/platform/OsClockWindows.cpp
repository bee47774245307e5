// Windows clock and process: the clocks, thread names, console control events, the end of a shutdown, standard streams.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "Os.h"
#include "OsWindowsPrivate.h"

namespace {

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

void osKeepStandardStreamsOpen() {
    // Windows never hands a standard stream's number to a socket. The
    // streams are made binary instead, so the program writes the same bytes
    // as elsewhere: its lines already end as a terminal wants them.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// Thread names there need a newer system interface than the one this build
// targets; the only named threads (the live view's) are not in this build.
void osNameThisThread(const char*) {}

void osLowerThisThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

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
