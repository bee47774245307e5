// The one TCP connection to the tracker: open once, then poll without blocking.
#ifndef NETWORK_CONNECTION_H
#define NETWORK_CONNECTION_H

#include "PlatformTypes.h"

// Most bytes one ReceiveTCP call reads.
const int kReceiveChunk = 300;

// The connected socket; 0 while none is open.
extern SOCKET sock;

// Connects to IPAddress (dotted decimal) at PortNo and makes the socket
// non-blocking. Returns 0 on success, -1 on any failure (then nothing is left open).
signed char OpenTCPConnection(int PortNo, const char* IPAddress);
// The same, the connect waiting at most timeoutMs [ms]; *timedOut, if not
// null, says whether it failed for want of an answer (worth another try).
signed char OpenTCPConnectionWithin(int PortNo, const char* IPAddress, int timeoutMs, bool* timedOut);

// One non-blocking read of at most 300 bytes into server_reply (not terminated).
// Returns the byte count, 0 when the peer has closed, -1 when nothing is waiting.
int ReceiveTCP(char* server_reply);
// The same with at most size bytes (1..); a reset or failed connection reads
// as closed (0). If age is not null it gets how long [s] ago the bytes
// reached this machine (the system's receive stamp; 0 where there is none).
int ReceiveTCPUpTo(char* buffer, int size, double* age = nullptr);

// Closes the socket if one is open.
void CloseTCPConnection();

// Why the last OpenTCPConnection failed, for the operator; "" after a success.
const char* lastTCPError();

#endif
