// Windows clock and socket types for builds that are not on Windows.
//
// The controller keeps its time stamps as SYSTEMTIME / FILETIME / 64-bit
// tick triples and its tracker connection as a SOCKET, as the Windows API
// does. On Windows the real definitions are used; elsewhere these stand-ins
// have the same field names and widths.
#ifndef PLATFORM_TYPES_H
#define PLATFORM_TYPES_H

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <cstdint>

typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef unsigned long long ULONGLONG;

// Broken-down UTC time, millisecond resolution.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;  // 1..12
    WORD wDayOfWeek;  // 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// 100-ns ticks since 1601-01-01 UTC, split into two 32-bit halves.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// A socket is a file descriptor here; 0 means "never assigned".
typedef int SOCKET;
#endif

#endif
