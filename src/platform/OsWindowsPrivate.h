// Helpers the Windows platform files share; not for callers of Os.h.
#ifndef OS_WINDOWS_PRIVATE_H
#define OS_WINDOWS_PRIVATE_H

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

#include "Os.h"

// Whether "port unreachable" fails a UDP socket's next read (MinGW may lack the name).
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace oswin {

// Winsock 2.2 started once; false if the system has no such version.
bool startWinsock();
// The system's own words for an error code.
std::string systemText(DWORD code);
// "what: " and the words for WSAGetLastError().
std::string socketError(const char* what);
sockaddr_in toSockaddr(const OsEndpoint& e);
OsEndpoint fromSockaddr(const sockaddr_in& a);
inline SOCKET asSocket(OsSocket s) { return static_cast<SOCKET>(s); }
// Not inherited by programs we might start, as close-on-exec elsewhere.
void keepPrivate(SOCKET s);
// A new socket of ours, Winsock started first; INVALID_SOCKET and *error on failure.
SOCKET openSocket(int type, int protocol, std::string* error);
bool setNonBlocking(SOCKET s);

// Standard input as the key reader sees it (OsConsoleWindows.cpp): whether
// a wait should look at it at all, and whether it has something now (or ended).
bool inputWatchable();
bool inputWaiting();

}  // namespace oswin

#endif
