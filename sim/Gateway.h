// The simulated robot gateway: takes the robot link's command datagrams and
// answers each with the robot's sensor state.
#ifndef GATEWAY_H
#define GATEWAY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Arena.h"

class Gateway {
public:
    ~Gateway();
    // Binds 127.0.0.1:port (0: any free port). False with a message on failure.
    bool listen(int port, std::string* error);
    int port() const { return mPort; }
    int fd() const { return mFd; }
    // Handles every datagram waiting; now is the wall clock [s] for latencies.
    void receive(Arena& arena, double now);
    // Seconds from a frame to the first command with changed wheel speeds.
    const std::vector<double>& latencies() const { return mLatencies; }
    // From now on latencies count as driving; those before as start-up.
    void markDriving() { mDrivingFrom = mLatencies.size(); mDrivingMarked = true; }
    std::size_t drivingFrom() const { return mDrivingFrom; }
    bool drivingMarked() const { return mDrivingMarked; }

private:
    // Applies one datagram; true with the reply written when it is answered.
    bool answer(Arena& arena, double now, const std::uint8_t* data, std::size_t size, std::uint8_t* reply);

    int mFd = -1;
    int mPort = 0;
    std::vector<double> mLatencies;
    std::size_t mDrivingFrom = 0;
    bool mDrivingMarked = false;
};

#endif
