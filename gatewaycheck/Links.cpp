#include "Links.h"

#include <algorithm>
#include <chrono>
#include <set>

volatile int Links::sStop = 0;

Links::~Links() {
    for (OsSocket s : mSockets) osClose(s);
}

double Links::now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool Links::open(const OsEndpoint& gateway, std::string* error) {
    mGateway = gateway;
    for (int k = 0; k < kLinks; ++k) {
        OsEndpoint any;  // every local address, a free port
        std::string why;
        mSockets[k] = osBindUdp(any, &why);
        OsEndpoint at;
        if (mSockets[k] == kNoSocket || !osLocalEndpoint(mSockets[k], &at)) {
            *error = "cannot open a UDP socket: " + why;
            return false;
        }
        mPorts[k] = at.port;
    }
    return true;
}

void Links::send(int link, const std::uint8_t* data, std::size_t size) {
    osSendTo(mSockets[link], data, size, mGateway);
}

std::uint32_t Links::command(int link, int address, int left, int right) {
    const std::uint32_t sequence = nextSequence();
    commandAs(link, sequence, address, left, right);
    return sequence;
}

void Links::commandAs(int link, std::uint32_t sequence, int address, int left, int right) {
    robotlink::Command c;
    c.sequence = sequence;
    c.address = address;
    c.left = static_cast<std::int8_t>(left);
    c.right = static_cast<std::int8_t>(right);
    std::uint8_t bytes[robotlink::kCommandSize];
    robotlink::encodeCommand(c, bytes);
    mSent[{sequence, address}].push_back(now());
    send(link, bytes, sizeof bytes);
}

void Links::sendRaw(int link, const std::uint8_t* data, std::size_t size) { send(link, data, size); }

void Links::takeIn() {
    for (int k = 0; k < kLinks; ++k) {
        for (;;) {
            std::uint8_t buffer[512];
            Arrival a;
            const long n = osReceiveFrom(mSockets[k], buffer, sizeof buffer, &a.from);
            if (n < 0) break;
            // Only the gateway's machine speaks for it (from any of its ports: a wrong one is judged).
            if (a.from.address != mGateway.address) continue;
            a.at = now();
            a.link = k;
            a.size = static_cast<std::size_t>(n);
            a.isState = robotlink::decodeState(buffer, a.size, &a.state);
            if (a.isState) mStates[{a.state.sequence, a.state.address}].push_back(mArrivals.size());
            mArrivals.push_back(a);
        }
    }
}

void Links::pump(int ms) {
    const double until = now() + ms / 1000.0;
    for (;;) {
        if (stopRequested()) throw StopRequested();
        takeIn();
        const double left = until - now();
        if (left <= 0) return;
        osWait(mSockets, kLinks, nullptr, std::max(1, static_cast<int>(left * 1000.0 + 0.999)), false);
    }
}

bool Links::await(const std::vector<std::pair<std::uint32_t, int>>& wanted, int timeoutMs) {
    const double until = now() + timeoutMs / 1000.0;
    for (;;) {
        if (stopRequested()) throw StopRequested();
        takeIn();
        bool all = true;
        for (const auto& w : wanted) {
            if (answer(w.first, w.second, sentAt(w.first, w.second)) == nullptr) {
                all = false;
                break;
            }
        }
        if (all) return true;
        const double left = until - now();
        if (left <= 0) return false;
        osWait(mSockets, kLinks, nullptr, std::max(1, static_cast<int>(left * 1000.0 + 0.999)), false);
    }
}

const Arrival* Links::answer(std::uint32_t sequence, int address, double since) const {
    auto it = mStates.find({sequence, address});
    if (it == mStates.end()) return nullptr;
    for (std::size_t k : it->second) {
        if (mArrivals[k].at >= since) return &mArrivals[k];
    }
    return nullptr;
}

std::vector<const Arrival*> Links::arrivalsSince(double since) const {
    std::vector<const Arrival*> out;
    for (const Arrival& a : mArrivals) {
        if (a.at >= since) out.push_back(&a);
    }
    return out;
}

double Links::sentAt(std::uint32_t sequence, int address) const {
    auto it = mSent.find({sequence, address});
    return it == mSent.end() ? -1 : it->second.back();
}

std::vector<double> Links::answerTimesMs() const {
    // A number comes round again after the wrap: each answer is timed from
    // the latest send of its number before it, each send's first answer once.
    std::vector<double> out;
    std::set<std::pair<std::pair<std::uint32_t, int>, double>> answered;
    for (const Arrival& a : mArrivals) {
        if (!a.isState) continue;
        const auto key = std::make_pair(a.state.sequence, a.state.address);
        auto it = mSent.find(key);
        if (it == mSent.end()) continue;
        double sent = -1;
        for (double t : it->second) {
            if (t <= a.at) sent = t;
        }
        if (sent < 0 || !answered.insert({key, sent}).second) continue;
        out.push_back((a.at - sent) * 1000.0);
    }
    return out;
}
