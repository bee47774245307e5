#include "Gateway.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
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
    // A control pass brings one datagram per robot at once: they are taken
    // in, and answered, kBatch at a time (two system calls, not two each).
    const int kBatch = 64;
    const std::size_t kLongest = 512;  // [bytes] longer ones are no COMMAND
    std::uint8_t buffers[kBatch][kLongest];  // 32 KB on the stack
    sockaddr_in from[kBatch];
    std::uint8_t replies[kBatch][robotlink::kStateSize];
    iovec inParts[kBatch], outParts[kBatch];
    mmsghdr in[kBatch], out[kBatch];
    for (;;) {
        for (int k = 0; k < kBatch; ++k) {
            inParts[k] = {buffers[k], kLongest};
            in[k] = {};
            in[k].msg_hdr.msg_name = &from[k];
            in[k].msg_hdr.msg_namelen = sizeof from[k];
            in[k].msg_hdr.msg_iov = &inParts[k];
            in[k].msg_hdr.msg_iovlen = 1;
        }
        const int got = recvmmsg(mFd, in, kBatch, MSG_DONTWAIT, nullptr);
        if (got <= 0) return;
        int answers = 0;
        for (int k = 0; k < got; ++k) {
            Applied sender;
            sender.senderAddress = from[k].sin_addr.s_addr;
            sender.senderPort = from[k].sin_port;
            if (answer(arena, now, buffers[k], in[k].msg_len, sender, replies[answers])) {
                outParts[answers] = {replies[answers], robotlink::kStateSize};
                out[answers] = {};
                out[answers].msg_hdr.msg_name = &from[k];
                out[answers].msg_hdr.msg_namelen = in[k].msg_hdr.msg_namelen;
                out[answers].msg_hdr.msg_iov = &outParts[answers];
                out[answers].msg_hdr.msg_iovlen = 1;
                ++answers;
            }
        }
        // A full socket on the link's side drops replies, as radio would.
        for (int sent = 0; sent < answers;) {
            const int n = sendmmsg(mFd, out + sent, static_cast<unsigned int>(answers - sent), MSG_DONTWAIT);
            sent += n > 0 ? n : 1;  // a refused one is given up, the rest still go
        }
        if (got < kBatch) return;
    }
}

bool Gateway::answer(Arena& arena, double now, const std::uint8_t* data, std::size_t size, const Applied& sender,
                     std::uint8_t* reply) {
    robotlink::Command c;
    if (!robotlink::decodeCommand(data, size, &c)) return false;
    SimRobot* r = arena.byAddress(c.address);
    if (r == nullptr) return false;
    if (r->muted) return false;  // a robot out of radio reach: no effect, no answer
    // Only a command newer than the last applied one (across the wrap at
    // 2^32) from the same link: a late datagram never undoes a newer one.
    // Another link (a restarted one numbers from 1 again, from a new port)
    // is obeyed once the robot has heard nothing for kRadioSilenceStopSeconds,
    // so it has stopped on its own by then. Neither older nor duplicate
    // commands are answered: a STATE says its command was applied.
    Applied& last = mApplied[c.address];
    const bool sameLink = last.senderAddress == sender.senderAddress && last.senderPort == sender.senderPort;
    const bool newer = static_cast<std::int32_t>(c.sequence - last.sequence) > 0;
    const bool silent = arena.time() - r->lastCommandTime >= kRadioSilenceStopSeconds;
    if (!silent && !(sameLink && newer)) return false;
    last = sender;
    last.sequence = c.sequence;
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
    robotlink::encodeState(s, reply);
    return true;
}
