#include "Gateway.h"

#include <algorithm>
#include <chrono>

#include "protocol.h"

double latencyClockSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Gateway::~Gateway() { osClose(mSocket); }

bool Gateway::listen(int port, std::string* error) {
    OsEndpoint at;
    at.address = 0x7f000001u;  // 127.0.0.1
    at.port = static_cast<std::uint16_t>(port);
    std::string why;
    mSocket = osBindUdp(at, &why);
    if (mSocket == kNoSocket || !osLocalEndpoint(mSocket, &at)) {
        *error = "link " + why;  // "link port N is in use"
        return false;
    }
    mPort = at.port;
    // Room for several control passes of a full table while a world step
    // keeps the loop busy: a datagram costs about 1 KB of buffer in the
    // kernel, so 4 MB holds some 4000 commands, 40 passes of 100 robots. The
    // system may cap it (net.core.rmem_max); that is no reason to fail.
    osSetReceiveBuffer(mSocket, 4 * 1024 * 1024);
    // Arrival stamps for the latency report; without them (Windows) a
    // command is timed by its read.
    osStampArrivals(mSocket);
    return true;
}

void Gateway::receive(Arena& arena) {
    // A control pass brings one datagram per robot at once: they are taken
    // in, and answered, kBatch at a time (two system calls, not two each).
    const int kBatch = 64;
    const std::size_t kLongest = 512;  // [bytes] longer ones are no COMMAND
    std::uint8_t buffers[kBatch][kLongest];  // 32 KB on the stack
    std::size_t sizes[kBatch];
    OsEndpoint from[kBatch];
    std::uint8_t replies[kBatch][robotlink::kStateSize];
    OsEndpoint to[kBatch];
    double ages[kBatch];  // [s] how long each had waited when the call returned
    for (;;) {
        const int got = osReceiveDatagramsAged(mSocket, buffers, kLongest, kBatch, sizes, from, ages);
        if (got <= 0) return;
        const double now = latencyClockSeconds();
        int answers = 0;
        for (int k = 0; k < got; ++k) {
            if (answer(arena, now - ages[k], buffers[k], sizes[k], from[k], replies[answers])) to[answers++] = from[k];
        }
        // A full socket on the link's side drops replies, as radio would; a
        // refused one is given up, the rest still go.
        osSendDatagramsTo(mSocket, replies, robotlink::kStateSize, answers, to);
        if (got < kBatch) return;
    }
}

bool Gateway::answer(Arena& arena, double arrivedAt, const std::uint8_t* data, std::size_t size, const OsEndpoint& sender,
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
    const bool sameLink = last.sender.address == sender.address && last.sender.port == sender.port;
    const bool newer = static_cast<std::int32_t>(c.sequence - last.sequence) > 0;
    const bool silent = arena.time() - r->lastCommandTime >= kRadioSilenceStopSeconds;
    if (!silent && !(sameLink && newer)) return false;
    last.sender = sender;
    last.sequence = c.sequence;
    if (r->awaitingAnswer && arrivedAt < r->frameSentAt) {
        // Came before the frame went out (read after it): no answer to it, but
        // what the robot was told when the frame went.
        r->leftAtFrame = c.left;
        r->rightAtFrame = c.right;
    } else if (r->awaitingAnswer && (c.left != r->leftAtFrame || c.right != r->rightAtFrame)) {
        if (!mSamplesPaused) mLatencies.push_back(arrivedAt - r->frameSentAt);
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
