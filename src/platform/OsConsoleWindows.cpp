// Windows console: keys, typed lines and the status screen (console API, or a pipe or file).
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "Os.h"
#include "OsWindowsPrivate.h"
#include "ScreenEscapes.h"

namespace {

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
bool inputWaitingNow() {
    switch (classifyInput()) {
        case cInputConsole: {
            DWORD events = 0;
            return GetNumberOfConsoleInputEvents(inputHandle(), &events) && events > 0;
        }
        case cInputPipe: {
            DWORD available = 0;
            if (!PeekNamedPipe(inputHandle(), nullptr, 0, nullptr, &available, nullptr))
                return true;  // broken: at end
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

}  // namespace

bool oswin::inputWatchable() { return !inputAtEnd && classifyInput() != cInputNone; }

bool oswin::inputWaiting() { return inputWaitingNow(); }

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

namespace {
const char* fatalMessage = "";

void sayFatal(const char* text) { std::fputs(text, stderr); }

void onFatalSignal(int sig) {
    osRestoreInput();
    sayFatal("\r\n");
    sayFatal(fatalMessage);
    sayFatal(sig == SIGSEGV ? " (SIGSEGV)\r\n" : sig == SIGILL ? " (SIGILL)\r\n" : sig == SIGFPE ? " (SIGFPE)\r\n" : " (SIGABRT)\r\n");
    std::fflush(stderr);
    signal(sig, SIG_DFL);
    raise(sig);
}
}  // namespace

void osOnFatalSignal(const char* message) {
    fatalMessage = message;
    for (int sig : {SIGSEGV, SIGILL, SIGFPE, SIGABRT}) signal(sig, onFatalSignal);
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

// The visible window of the console's buffer: a resize shows on the next look.
bool osConsoleSize(int* cols, int* rows) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(outputHandle(), &info)) return false;
    const int c = info.srWindow.Right - info.srWindow.Left + 1;
    const int r = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (c <= 0 || r <= 0) return false;
    *cols = c;
    *rows = r;
    return true;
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
