// One control pass's robot-link calls (per robot: 2 speed setters, 3 LED setters, 2 getters; then one
// commit) for 4 and 100 robots, against a gateway in this program that answers every command at once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/Os.h"
#include "protocol.h"
#include "robotlink.h"

namespace {

// A robot gateway on loopback: every command it gets is answered with a
// STATE, as arena-sim does, so the commits take answers in as in a run.
class AnsweringGateway {
public:
    AnsweringGateway() {
        OsEndpoint at;
        osParseIPv4("127.0.0.1", &at.address);
        std::string why;
        mSocket = osBindUdp(at, &why);
        if (mSocket == kNoSocket) return;
        osSetReceiveBuffer(mSocket, 4 << 20);  // [bytes] a whole pass's commands with room
        osLocalEndpoint(mSocket, &mAt);
        mThread = std::thread([this] { serve(); });
    }
    ~AnsweringGateway() {
        mDone = true;
        if (mThread.joinable()) mThread.join();
        if (mSocket != kNoSocket) osClose(mSocket);
    }
    AnsweringGateway(const AnsweringGateway&) = delete;
    AnsweringGateway& operator=(const AnsweringGateway&) = delete;

    bool ok() const { return mSocket != kNoSocket; }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(mAt.port); }
    unsigned long answered() const { return mAnswered.load(); }

private:
    void serve() {
        const int kAtOnce = 64;
        const std::size_t kLongest = 64;  // [bytes] a command is 18
        static std::uint8_t in[kAtOnce][kLongest];
        static std::uint8_t out[kAtOnce][robotlink::kStateSize];
        std::size_t sizes[kAtOnce];
        OsEndpoint from[kAtOnce];
        OsEndpoint to[kAtOnce];
        while (!mDone.load()) {
            osWait(&mSocket, 1, nullptr, 20, false);
            int n;
            do {
                n = osReceiveDatagramsFrom(mSocket, in, kLongest, kAtOnce, sizes, from);
                int replies = 0;
                for (int k = 0; k < n; ++k) {
                    robotlink::Command c;
                    if (!robotlink::decodeCommand(in[k], sizes[k], &c)) continue;
                    robotlink::State s;
                    s.sequence = c.sequence;
                    s.address = c.address;
                    s.proximity[0] = static_cast<std::uint16_t>(c.address % 1000);
                    s.battery = 80;
                    s.odometryDegrees = 90;
                    robotlink::encodeState(s, out[replies]);
                    to[replies++] = from[k];
                }
                if (replies > 0) osSendDatagramsTo(mSocket, out, robotlink::kStateSize, replies, to);
                mAnswered += static_cast<unsigned long>(replies);
            } while (n == kAtOnce);
        }
    }

    OsSocket mSocket = kNoSocket;
    OsEndpoint mAt;
    std::atomic<bool> mDone{false};
    std::atomic<unsigned long> mAnswered{0};
    std::thread mThread;
};

// Arguments: robots; whether every robot's speeds change each pass (each
// commit then sends every robot a datagram) or stay (only the refreshes due go).
void BM_ControlPassLinkCalls(benchmark::State& state) {
    const int robots = static_cast<int>(state.range(0));
    const bool changing = state.range(1) != 0;
    AnsweringGateway gateway;
    if (!gateway.ok()) {
        state.SkipWithError("no loopback UDP socket for the gateway");
        return;
    }
    setenv("ROBOTLINK_GATEWAY", gateway.endpoint().c_str(), 1);
    std::vector<int> addresses;
    for (int k = 0; k < robots; ++k) addresses.push_back(2001 + k);
    if (startCommunication(addresses.data(), robots) != 0) {
        state.SkipWithError(robotLinkLastError());
        return;
    }
    unsigned int proximity[robotlink::kProximityCount] = {};
    unsigned long readings = 0;  // kept, so the getters are not optimised away
    int pass = 0;
    for (auto _ : state) {
        confirmMotion();  // as the program's loop does on every pass
        const signed char speed = static_cast<signed char>(changing ? 20 + pass % 2 : 20);
        for (int a : addresses) {
            setLeftSpeed(a, speed);
            setRightSpeed(a, speed);
            setRed(a, 10);
            setGreen(a, 0);
            setBlue(a, 5);
            readings += getBatteryPercent(a);
            getAllProximity(a, proximity);
            readings += proximity[0];
        }
        commitChanges();
        ++pass;
    }
    benchmark::DoNotOptimize(readings);
    const unsigned long answered = gateway.answered();
    stopCommunication();
    unsetenv("ROBOTLINK_GATEWAY");
    state.SetItemsProcessed(state.iterations() * robots * 7);  // link calls, the commit aside
    state.counters["answers/pass"] = static_cast<double>(answered) / static_cast<double>(state.iterations());
    state.counters["read"] = readings > 0 ? 1 : 0;  // the gateway's readings reached the getters
}
BENCHMARK(BM_ControlPassLinkCalls)->ArgsProduct({{4, 100}, {0, 1}})->ArgNames({"robots", "changing"});

}  // namespace

BENCHMARK_MAIN();
