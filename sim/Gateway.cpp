#include "Gateway.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "protocol.h"

Gateway::~Gateway() {
    if (mFd >= 0) close(mFd);
}

bool Gateway::listen(int port, std::string* error) {
    mFd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(port));
    if (mFd < 0 || bind(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = errno == EADDRINUSE ? "link port " + std::to_string(port) + " is in use"
                                     : std::string("link port: ") + std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof addr;
    getsockname(mFd, reinterpret_cast<sockaddr*>(&addr), &len);
    mPort = ntohs(addr.sin_port);
    return true;
}

void Gateway::receive(Arena& arena, double now) {
    for (;;) {
        std::uint8_t buffer[512];
        sockaddr_in from = {};
        socklen_t fromLen = sizeof from;
        ssize_t n = recvfrom(mFd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) return;
        robotlink::Command c;
        if (!robotlink::decodeCommand(buffer, static_cast<std::size_t>(n), &c)) {
            continue;
        }
        SimRobot* r = arena.byAddress(c.address);
        if (r == nullptr) {
            continue;
        }
        if (r->muted) continue;  // a robot out of radio reach: no effect, no answer
        if (r->awaitingAnswer && (c.left != r->leftAtFrame || c.right != r->rightAtFrame)) {
            mLatencies.push_back(now - r->frameSentAt);
            r->awaitingAnswer = false;
        }
        r->commandLeft = std::clamp<int>(c.left, -100, 100);
        r->commandRight = std::clamp<int>(c.right, -100, 100);
        r->red = c.red;
        r->green = c.green;
        r->blue = c.blue;
        r->backIR = (c.flags & robotlink::kFlagBackIR) != 0;
        r->avoidance = (c.flags & robotlink::kFlagAvoidance) != 0;
        r->lastCommandTime = arena.time();

        robotlink::State s;
        s.sequence = c.sequence;
        s.address = c.address;
        for (int k = 0; k < robotlink::kProximityCount; ++k) {
            s.proximity[k] = static_cast<std::uint16_t>(r->proximity(k));
        }
        s.battery = static_cast<std::uint8_t>(r->batteryPercent());
        s.odometryDegrees = static_cast<std::int16_t>(r->odometryDegrees());
        std::uint8_t reply[robotlink::kStateSize];
        robotlink::encodeState(s, reply);
        sendto(mFd, reply, sizeof reply, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
}
