// The simulated robot gateway: takes the robot link's command datagrams and
// answers each with the robot's sensor state.
#ifndef GATEWAY_H
#define GATEWAY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Arena.h"
#include "platform/Os.h"

// [s] The steady clock that times frames and the commands answering them
// (latencies), from an arbitrary origin.
double latencyClockSeconds();

class Gateway {
public:
    ~Gateway();
    // Binds 127.0.0.1:port (0: any free port). False with a message on failure.
    bool listen(int port, std::string* error);
    int port() const { return mPort; }
    OsSocket socket() const { return mSocket; }
    // Handles every datagram waiting. A latency is timed by the command's
    // arrival at the socket (the system's stamp where there is one), not by
    // this read, which may come a world step later.
    void receive(Arena& arena);
    // Seconds from a frame to the first command with changed wheel speeds
    // (on latencyClockSeconds).
    const std::vector<double>& latencies() const { return mLatencies; }
    // From now on latencies count as driving; those before as start-up.
    // The first mark splits start-up from driving; later ones only resume the samples.
    void markDriving() {
        if (!mDrivingMarked) mDrivingFrom = mLatencies.size();
        mDrivingMarked = true;
    }
    // While paused (the controller identifies again, say) no latency sample is taken.
    void pauseSamples(bool paused) { mSamplesPaused = paused; }
    std::size_t drivingFrom() const { return mDrivingFrom; }
    bool drivingMarked() const { return mDrivingMarked; }

private:
    // The newest command applied to one robot, and who sent it.
    struct Applied {
        std::uint32_t sequence = 0;
        OsEndpoint sender;
    };
    // Applies one datagram from sender; true with the reply written when it is answered.
    bool answer(Arena& arena, double arrivedAt, const std::uint8_t* data, std::size_t size, const OsEndpoint& sender,
                std::uint8_t* reply);

    std::unordered_map<int, Applied> mApplied;  // by robot address

    OsSocket mSocket = kNoSocket;
    int mPort = 0;
    std::vector<double> mLatencies;
    std::size_t mDrivingFrom = 0;
    bool mDrivingMarked = false;
    bool mSamplesPaused = false;
};

#endif
