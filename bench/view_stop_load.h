// The client loads of the live view's Stop benchmarks: each runs on threads
// of its own until stopped, the first from addresses of their own
// (127.0.10.x and up), then four filling the connection caps from the
// Stop's own address (tests/view/view_client_loads.h), and one past them.
#ifndef VIEW_STOP_LOAD_H
#define VIEW_STOP_LOAD_H

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_probe.h"
#include "view_client_loads.h"

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline std::string from(int block, int k) { return "127.0." + std::to_string(block) + "." + std::to_string(1 + k); }

// Opens count connections, eight to an address, and sends each the same request head one byte at a
// time. With over 500 bytes at two a second, a head takes more than four minutes.
inline void slowHeads(Load* load, int port, int count) {
    load->add([port, count](const std::atomic<bool>& done) {
        while (!done) {
            std::vector<std::unique_ptr<HttpProbe>> probes;
            for (int k = 0; k < count; ++k) probes.push_back(std::make_unique<HttpProbe>(port, from(10, k / 8)));
            const std::string head = probeGet("/state", port, "X-Slow: " + std::string(500, 's') + "\r\n");
            for (std::size_t at = 0; at < head.size() && !done; ++at) {
                bool any = false;
                // The send stands left of the || so that every probe gets its byte, even once one
                // has succeeded.
                for (auto& p : probes) any = p->send(head.substr(at, 1)) || any;
                if (!any) break;  // all closed by the server: open new ones
                // The pause is cut into 50 ms steps so that stop() is not held up for the full
                // half second.
                for (int w = 0; w < 10 && !done; ++w) sleepMs(50);  // [ms] 500 between bytes
            }
        }
    });
}

inline void streams(Load* load, int port, int count) {
    for (int k = 0; k < count; ++k) {
        load->add([port](const std::atomic<bool>& done) {
            while (!done) {
                HttpProbe s(port, from(11, 0));
                if (!s.send(probeGet("/events", port))) {
                    sleepMs(10);
                    continue;
                }
                // Holds the event stream open until it closes or the load ends; after a close the
                // outer loop connects again.
                while (!done && !s.closedWithin(100)) {
                }
            }
        });
    }
}

// Each thread sends its next request on the same connection as soon as the reply is in. A failed
// send or read, or a status other than 200, makes it connect anew.
inline void pollers(Load* load, int port, int count) {
    for (int k = 0; k < count; ++k) {
        load->add([port, k](const std::atomic<bool>& done) {
            const std::string request = probeGet("/state", port);
            while (!done) {
                HttpProbe p(port, from(12, k / 8));
                ProbeReply reply;
                while (!done && p.send(request) && p.read(&reply, 5000) && reply.status == 200) {
                }
            }
        });
    }
}

inline void oversized(Load* load, int port, const std::string& token, int count, std::atomic<std::uint64_t>* sent) {
    // The chunk size line is hexadecimal: 100000 is 1048576 bytes, matching the string's 0x100000.
    const std::string chunk = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";  // 1 MiB
    for (int k = 0; k < count; ++k) {
        load->add([port, token, chunk, sent](const std::atomic<bool>& done) {
            while (!done) {
                HttpProbe p(port, from(13, 0));
                if (!p.send("POST /stop HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-View-Token: " +
                            token + "\r\nTransfer-Encoding: chunked\r\n\r\n")) {
                    sleepMs(1);
                    continue;
                }
                // No closing zero-length chunk is sent, so the body never completes. The counter
                // grows only after a successful send, is shared by all the threads and must
                // outlive them.
                for (int m = 0; m < 256 && !done && p.send(chunk); ++m) *sent += chunk.size();  // up to 256 MiB each
            }
        });
    }
}

// Starts the named load: one of the rows of the benchmarks' tables.
inline void startLoad(int row, Load* l, int port, const std::string& token, std::atomic<std::uint64_t>* sent) {
    switch (row) {
        case 1: slowHeads(l, port, 8); break;
        case 2: streams(l, port, 4); pollers(l, port, 4); break;
        case 3: pollers(l, port, 16); break;
        case 4: pollers(l, port, 64); break;
        case 5: oversized(l, port, token, 8, sent); break;
        case 6: case 7: case 8: case 9: startCapLoad(kCapLoads[row - 6], l, port); break;
        case 10: loadIdle(l, port, 24, loopbackAddresses(16)); break;  // 256 past the caps
        default: break;
    }
}
inline const char* loadName(int row) {
    static const char* const kNames[] = {"unloaded", "8 slow-header clients", "4 event streams + 4 pollers",
                                         "16 pollers", "64 pollers", "8 oversized chunked bodies"};
    return row < 6 ? kNames[row] : row == 10 ? "384 idle connections from 127.0.0.1-16 (256 past the caps)" : capLoadName(kCapLoads[row - 6]);
}
const int kLoads = 11;

#endif
