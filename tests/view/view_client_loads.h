// Client loads on the live view that fill its connection caps, for its
// tests and its Stop benchmarks: each runs on threads of its own until
// stopped, over real loopback sockets from the addresses it is given.
#ifndef VIEW_CLIENT_LOADS_H
#define VIEW_CLIENT_LOADS_H

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_probe.h"

// Client threads that run until stopped.
class Load {
public:
    ~Load() { stop(); }
    void add(std::function<void(const std::atomic<bool>&)> body) {
        mThreads.emplace_back([this, body] { body(mDone); });
    }
    void stop() {
        mDone = true;
        for (std::thread& t : mThreads) t.join();
        mThreads.clear();
    }

private:
    std::atomic<bool> mDone{false};
    std::vector<std::thread> mThreads;
};

// count update streams from address at, each opened again once the server
// closes it; what they are sent is read and dropped, as a page does.
inline void loadStreams(Load* load, int port, int count, const std::string& at) {
    for (int k = 0; k < count; ++k) {
        load->add([port, at](const std::atomic<bool>& done) {
            while (!done) {
                HttpProbe s(port, at);
                if (!s.send(probeGet("/events", port))) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                while (!done && !s.closedWithin(100)) {
                }
            }
        });
    }
}

// count clients from address at asking GET /state again as soon as each
// answer has come, on one kept-alive connection while the server keeps it.
inline void loadPollers(Load* load, int port, int count, const std::string& at) {
    for (int k = 0; k < count; ++k) {
        load->add([port, at](const std::atomic<bool>& done) {
            const std::string request = probeGet("/state", port);
            while (!done) {
                HttpProbe p(port, at);
                ProbeReply reply;
                while (!done && p.send(request) && p.read(&reply, 5000) && reply.status == 200) {
                }
            }
        });
    }
}

// perAddress connections from each of addresses that send nothing, each
// opened again as soon as the server closes it.
inline void loadIdle(Load* load, int port, int perAddress, const std::vector<std::string>& addresses) {
    for (const std::string& at : addresses) {
        load->add([port, perAddress, at](const std::atomic<bool>& done) {
            std::vector<std::unique_ptr<HttpProbe>> held;
            for (int k = 0; k < perAddress; ++k) held.push_back(std::make_unique<HttpProbe>(port, at));
            while (!done) {
                for (auto& p : held) {
                    if (done) break;
                    if (!p->closedWithin(perAddress > 1 ? 2 : 20)) continue;
                    p = std::make_unique<HttpProbe>(port, at);
                    if (!p->connected()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
        });
    }
}

// 127.0.0.1 to 127.0.0.count.
inline std::vector<std::string> loopbackAddresses(int count) {
    std::vector<std::string> all;
    for (int k = 1; k <= count; ++k) all.push_back("127.0.0." + std::to_string(k));
    return all;
}

// The loads that fill the caps from the operator's own address (127.0.0.1,
// where the Stop comes from) or from every loopback address near it.
enum class CapLoad { StreamsAndPollers, ReopenedIdle, GetFlood, IdleEverywhere };
const CapLoad kCapLoads[] = {CapLoad::StreamsAndPollers, CapLoad::ReopenedIdle, CapLoad::GetFlood,
                             CapLoad::IdleEverywhere};

inline const char* capLoadName(CapLoad load) {
    switch (load) {
        case CapLoad::StreamsAndPollers: return "4 event streams + 4 pollers from the Stop's address";
        case CapLoad::ReopenedIdle: return "8 idle connections from the Stop's address, re-opened at once";
        case CapLoad::GetFlood: return "16 clients flooding GET from the Stop's address";
        case CapLoad::IdleEverywhere: return "128 idle connections from 127.0.0.1-16";
    }
    return "";
}

inline void startCapLoad(CapLoad which, Load* load, int port) {
    const std::string own = "127.0.0.1";
    switch (which) {
        case CapLoad::StreamsAndPollers:
            loadStreams(load, port, 4, own);
            loadPollers(load, port, 4, own);
            break;
        case CapLoad::ReopenedIdle: loadIdle(load, port, 1, std::vector<std::string>(8, own)); break;
        case CapLoad::GetFlood: loadPollers(load, port, 16, own); break;
        case CapLoad::IdleEverywhere: loadIdle(load, port, 8, loopbackAddresses(16)); break;
    }
}

#endif
