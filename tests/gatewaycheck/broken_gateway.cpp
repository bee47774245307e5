// A small robot gateway on the protocol's own code, with one fault switched
// on (or none), for gateway-check's tests: a rule it breaks must be the one
// gateway-check fails, and the only one.
//   broken-gateway --fault FAULT --addresses A,B,...
// FAULT: none; duplicates (answers and applies a repeated sequence); older
// (applies and answers older ones); nostop (never stops a robot on its
// own); otherport (answers from another socket); late (answers 120 ms
// late); nowrap (compares sequences as plain numbers); longer (takes
// datagrams longer than a COMMAND by their first 18 bytes); anyversion
// (ignores the version byte); anysender (obeys a newer number from any sender).
// Prints "broken-gateway: port N" once it listens on 127.0.0.1 (a free port),
// then "applied ADDRESS SEQUENCE LEFT RIGHT" for each command it applies;
// ends on SIGTERM or SIGINT.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <sstream>
#include <string>

#include "platform/Os.h"
#include "protocol.h"

namespace {

const double kSilenceStopS = 1.0;     // [s] wheels stop this long after the last applied command
const double kLateS = 0.12;           // [s] how late the late fault answers
const double kRadPerUnitS = 0.3 / 4.0;  // [rad/s] turn rate per unit of wheel speed difference (0.3 cm/s, 4 cm base)

volatile int gStop = 0;
void onStop(int) { gStop = 1; }

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Robot {
    int left = 0, right = 0;
    double heading = 0;       // [rad] odometry
    double at = 0;            // [s] heading integrated up to here
    double applied = -1e9;    // [s] the last command applied
    std::uint32_t sequence = 0;
    OsEndpoint sender;
};

struct Reply {
    double due;
    OsEndpoint to;
    std::uint8_t bytes[robotlink::kStateSize];
};

}  // namespace

int main(int argc, char** argv) {
    std::string fault = "none";
    std::map<int, Robot> robots;
    for (int k = 1; k + 1 < argc; k += 2) {
        if (std::strcmp(argv[k], "--fault") == 0) {
            fault = argv[k + 1];
        } else if (std::strcmp(argv[k], "--addresses") == 0) {
            std::stringstream list(argv[k + 1]);
            std::string item;
            while (std::getline(list, item, ',')) robots[std::atoi(item.c_str())] = Robot();
        }
    }
    const char* faults[] = {"none", "duplicates", "older", "nostop", "otherport", "late",
                            "nowrap", "longer", "anyversion", "anysender"};
    if (robots.empty() || std::find_if(std::begin(faults), std::end(faults),
                                       [&](const char* f) { return fault == f; }) == std::end(faults)) {
        std::fprintf(stderr, "usage: broken-gateway --fault FAULT --addresses A,B (FAULT: see the source's head)\n");
        return 2;
    }
    OsEndpoint at;
    at.address = 0x7f000001u;
    std::string error;
    OsSocket socket = osBindUdp(at, &error);
    OsSocket other = osBindUdp(at, &error);  // answers of the otherport fault
    if (socket == kNoSocket || other == kNoSocket || !osLocalEndpoint(socket, &at)) {
        std::fprintf(stderr, "broken-gateway: %s\n", error.c_str());
        return 1;
    }
    osOnStopRequest(onStop);
    std::printf("broken-gateway: port %d\n", at.port);
    std::fflush(stdout);
    std::deque<Reply> late;
    while (gStop == 0) {
        int timeoutMs = 20;
        if (!late.empty()) timeoutMs = std::max(1, static_cast<int>(std::ceil((late.front().due - now()) * 1000)));
        osWait(&socket, 1, nullptr, timeoutMs, false);
        while (!late.empty() && late.front().due <= now()) {
            osSendTo(socket, late.front().bytes, sizeof late.front().bytes, late.front().to);
            late.pop_front();
        }
        std::uint8_t data[512];
        OsEndpoint from;
        long n;
        while ((n = osReceiveFrom(socket, data, sizeof data, &from)) >= 0) {
            robotlink::Command c;
            std::size_t size = static_cast<std::size_t>(n);
            if (fault == "longer" && size > robotlink::kCommandSize) size = robotlink::kCommandSize;
            if (fault == "anyversion" && size > 2) data[2] = robotlink::kVersion;
            if (!robotlink::decodeCommand(data, size, &c)) continue;
            auto it = robots.find(c.address);
            if (it == robots.end()) continue;
            Robot& r = it->second;
            const double t = now();
            // Odometry up to now, the wheels stopped 1 s after the last command.
            const double end = fault == "nostop" ? t : std::min(t, r.applied + kSilenceStopS);
            if (end > r.at) r.heading += (r.right - r.left) * kRadPerUnitS * (end - r.at);
            r.at = t;
            const bool sameLink = r.sender.address == from.address && r.sender.port == from.port;
            const std::int32_t ahead = static_cast<std::int32_t>(c.sequence - r.sequence);
            bool apply = ahead > 0;
            if (fault == "duplicates") apply = ahead >= 0;
            if (fault == "older") apply = ahead != 0;
            if (fault == "nowrap") apply = c.sequence > r.sequence;
            apply = ((sameLink || fault == "anysender") && apply) || t - r.applied >= kSilenceStopS;
            if (!apply) continue;
            r.sequence = c.sequence;
            r.sender = from;
            r.applied = t;
            r.left = std::clamp<int>(c.left, -100, 100);
            r.right = std::clamp<int>(c.right, -100, 100);
            std::printf("applied %d %u %d %d\n", c.address, c.sequence, r.left, r.right);
            std::fflush(stdout);
            robotlink::State s;
            s.sequence = c.sequence;
            s.address = c.address;
            s.battery = 90;
            const double degrees = std::fmod(std::fmod(r.heading * 180 / M_PI, 360.0) + 360.0, 360.0);
            s.odometryDegrees = static_cast<std::int16_t>(static_cast<int>(degrees) % 360);
            Reply reply;
            reply.due = t + kLateS;
            reply.to = from;
            robotlink::encodeState(s, reply.bytes);
            if (fault == "late") {
                late.push_back(reply);
            } else {
                osSendTo(fault == "otherport" ? other : socket, reply.bytes, sizeof reply.bytes, from);
            }
        }
    }
    osClose(other);
    osClose(socket);
    return 0;
}
