// The two links gateway-check plays (two UDP sockets, each its own local
// port), every datagram they send and every one that comes back, timed on
// the steady clock.
#ifndef GATEWAYCHECK_LINKS_H
#define GATEWAYCHECK_LINKS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/Os.h"
#include "protocol.h"

// Thrown out of a wait when the operator asks the program to end.
struct StopRequested {};

// A datagram that came to one of the links.
struct Arrival {
    int link = 0;
    OsEndpoint from;
    std::size_t size = 0;
    bool isState = false;  // decoded as a STATE (size, magic, version, type right)
    robotlink::State state;
    double at = 0;  // [s] steady clock
};

class Links {
public:
    static const int kLinks = 2;
    Links() = default;
    ~Links();
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;

    // Opens both sockets (unconnected, so an answer from any port is seen).
    bool open(const OsEndpoint& gateway, std::string* error);
    int localPort(int link) const { return mPorts[link]; }

    // The next sequence number (shared by both links and all robots, as the
    // robot link numbers), and a jump of the counter.
    std::uint32_t nextSequence() { return mSequence++; }
    void setSequence(std::uint32_t next) { mSequence = next; }

    // Sends a well-formed COMMAND with both wheel speeds; its sequence.
    std::uint32_t command(int link, int address, int left, int right);
    // Sends a COMMAND of that sequence as it stands (a duplicate or an older one).
    void commandAs(int link, std::uint32_t sequence, int address, int left, int right);
    // Sends any bytes (a malformed datagram).
    void sendRaw(int link, const std::uint8_t* data, std::size_t size);

    // Takes in what comes for ms [ms]; throws StopRequested once asked to stop.
    void pump(int ms);
    // Takes in until every (sequence, address) given has an answer or
    // timeoutMs pass; true when all have one.
    bool await(const std::vector<std::pair<std::uint32_t, int>>& wanted, int timeoutMs);

    // The first STATE answering (sequence, address) that arrived at or after
    // `since` (0: any time); null when none.
    const Arrival* answer(std::uint32_t sequence, int address, double since = 0) const;
    // Every datagram that came at or after since.
    std::vector<const Arrival*> arrivalsSince(double since) const;
    // [s] When (sequence, address) was last sent; -1 if never. The answers
    // that count for a command are those that came after it.
    double sentAt(std::uint32_t sequence, int address) const;
    // [ms] Answer time of every well-formed command answered, first answer each.
    std::vector<double> answerTimesMs() const;

    const OsEndpoint& gateway() const { return mGateway; }

    static double now();  // [s] steady clock
    static void requestStop() { sStop = 1; }
    bool stopRequested() const { return sStop != 0 && !mIgnoreStop; }
    // From now on waits run to their end whatever is asked (the final stop).
    void ignoreStopRequests() { mIgnoreStop = true; }

private:
    void send(int link, const std::uint8_t* data, std::size_t size);
    void takeIn();

    static volatile int sStop;
    OsEndpoint mGateway;
    OsSocket mSockets[kLinks] = {kNoSocket, kNoSocket};
    int mPorts[kLinks] = {0, 0};
    std::uint32_t mSequence = 1;  // a link numbers from 1
    std::map<std::pair<std::uint32_t, int>, std::vector<double>> mSent;  // [s] each send of each command
    std::vector<Arrival> mArrivals;
    std::map<std::pair<std::uint32_t, int>, std::vector<std::size_t>> mStates;  // STATEs' places in mArrivals
    bool mIgnoreStop = false;
};

#endif
