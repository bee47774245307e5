#include "Gateway.h"

#include <algorithm>

namespace refgateway {

double steadySeconds() { return static_cast<double>(osSteadyTicks()) * 1e-7; }

ReferenceGateway::ReferenceGateway(const std::vector<int>& addresses, Backend& backend)
    : mBackend(backend), mRules(addresses) {
    for (int a : addresses) mOdometry[a];
}

ReferenceGateway::~ReferenceGateway() { osClose(mSocket); }

bool ReferenceGateway::listen(const OsEndpoint& at, std::string* error) {
    std::string why;
    mSocket = osBindUdp(at, &why);
    OsEndpoint bound;
    if (mSocket == kNoSocket || !osLocalEndpoint(mSocket, &bound)) {
        *error = "link " + why;  // "link port N is in use"
        return false;
    }
    mPort = bound.port;
    // A control pass of 100 robots comes at once: room for many of them.
    osSetReceiveBuffer(mSocket, 1024 * 1024);
    return true;
}

bool ReferenceGateway::turn(double now, std::string* error) {
    // A control pass brings a datagram per robot at once: taken in and
    // answered kBatch at a time, two system calls rather than two each.
    const int kBatch = 64;
    const std::size_t kLongest = 64;  // [bytes] anything longer is no COMMAND (and is cut, so still no COMMAND)
    std::uint8_t buffers[kBatch][kLongest];
    std::size_t sizes[kBatch];
    OsEndpoint from[kBatch];
    std::uint8_t replies[kBatch][robotlink::kStateSize];
    OsEndpoint to[kBatch];
    for (;;) {
        const int got = osReceiveDatagramsFrom(mSocket, buffers, kLongest, kBatch, sizes, from);
        if (got <= 0) break;
        int answers = 0;
        for (int k = 0; k < got; ++k) {
            robotlink::Command c;
            if (mRules.take(buffers[k], sizes[k], from[k], now, &c) != Verdict::Applied) continue;
            if (!mBackend.apply(c, Reason::Command, error)) return false;
            OdometryModel& odometry = mOdometry[c.address];
            odometry.setSpeeds(c.left, c.right, now);
            robotlink::State s;
            s.sequence = c.sequence;
            s.address = c.address;
            Feedback f;
            if (mBackend.feedback(c.address, &f)) {
                std::copy(f.proximity, f.proximity + robotlink::kProximityCount, s.proximity);
                s.battery = f.battery;
                s.odometryDegrees = f.odometryDegrees;
            } else {
                // Nothing measured: no obstacle, a full battery, the heading
                // the commanded speeds give.
                s.battery = 100;
                s.odometryDegrees = static_cast<std::int16_t>(odometry.headingDegrees(now));
            }
            robotlink::encodeState(s, replies[answers]);
            to[answers++] = from[k];
        }
        osSendDatagramsTo(mSocket, replies, robotlink::kStateSize, answers, to);
        if (got < kBatch) break;
    }
    mStops.clear();
    mRules.dueStops(now, &mStops);
    for (const robotlink::Command& c : mStops) {
        if (!mBackend.apply(c, Reason::Silence, error)) return false;
        mOdometry[c.address].setSpeeds(0, 0, now);
    }
    return mBackend.poll(error);
}

bool ReferenceGateway::serve(const volatile std::sig_atomic_t* stop, std::string* error) {
    bool ok = true;
    while (*stop == 0) {
        const double now = steadySeconds();
        if (!turn(now, error)) {
            ok = false;
            break;
        }
        // Wake for the next datagram, the next stop due, pending backend
        // output (10 ms), and at least every 100 ms to see a stop request.
        int waitMs = mBackend.pending() ? 10 : 100;
        const double due = mRules.nextStopDue();
        if (due >= 0) waitMs = std::min(waitMs, std::max(1, static_cast<int>((due - steadySeconds()) * 1000) + 1));
        OsWaitItem items[2];
        items[0].socket = mSocket;
        items[0].read = true;
        if (mBackend.pending()) {
            items[1].socket = mBackend.writeWaitable();
            items[1].write = true;
        }
        osWaitFor(items, 2, waitMs);
    }
    std::string stopError;
    if (!stopAll(&stopError) && ok) {
        *error = stopError;
        ok = false;
    }
    return ok;
}

bool ReferenceGateway::stopAll(std::string* error) {
    bool ok = true;
    const double now = steadySeconds();
    for (int a : mRules.addresses()) {
        robotlink::Command c;
        c.address = a;
        if (!mBackend.apply(c, Reason::Shutdown, error)) ok = false;
        mOdometry[a].setSpeeds(0, 0, now);
    }
    std::string pollError;
    if (!mBackend.poll(&pollError) && ok) {
        *error = pollError;
        ok = false;
    }
    return ok;
}

}  // namespace refgateway
