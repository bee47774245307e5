// Helpers the POSIX platform files share; not for callers of Os.h.
#ifndef OS_POSIX_PRIVATE_H
#define OS_POSIX_PRIVATE_H

#include <netinet/in.h>

#include <string>

#include "Os.h"

namespace osposix {

// "what: reason" for an errno value.
std::string errorText(const char* what, int err);
sockaddr_in toSockaddr(const OsEndpoint& e);
OsEndpoint fromSockaddr(const sockaddr_in& a);
// Standard input was closed and a socket took number 0: moved up, since 0
// means "no socket" to the tracker connection. -1 on failure.
int avoidZero(int fd);
// Whether standard input has ended, as the key reader found (OsConsolePosix.cpp).
bool inputHasEnded();

}  // namespace osposix

#endif
