// Tracker feed throughput: the real client against a plain line-splitting
// baseline, on the same realistic byte stream.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "MySwisTrackClient.h"
#include "NetworkConnection.h"
#include "nmea_sentence.h"

namespace {

const int kFrames = 2000;
const int kRobots = 4;
// One STEP_START, one FRAMENUMBER and one STEP_STOP, plus a PARTICLE per robot: 7 sentences a
// frame, 14000 in the whole stream. The rate in setRates relies on this matching what
// trackerStream writes.
const int kSentencesPerFrame = 3 + kRobots;

// Frames as a tracker streams them: four robots circling, two-decimal pixels.
const std::string& trackerStream() {
    // Built once, on the first call, so both benchmarks read the same bytes and neither builds
    // them inside its timed loop.
    static const std::string stream = [] {
        std::string s;
        char body[96];
        for (int f = 0; f < kFrames; ++f) {
            s += sentence("STEP_START");
            std::snprintf(body, sizeof body, "FRAMENUMBER,%d", 100000 + f);
            s += sentence(body);
            for (int id = 0; id < kRobots; ++id) {
                // The angle grows 0.02 rad a frame and the robots sit 1.5 rad apart. Robot 0 in
                // frame 0 has angle 0, so it is sent as 470.00,240.00.
                double a = f * 0.02 + id * 1.5;
                std::snprintf(body, sizeof body, "PARTICLE,%d,%.2f,%.2f", id, 320 + 150 * std::cos(a),
                              240 + 100 * std::sin(a));
                s += sentence(body);
            }
            s += sentence("STEP_STOP");
        }
        return s;
    }();
    return stream;
}

// Called after the timed loop, when the iteration count is final. Each iteration parses the whole
// stream once, so bytes and sentences are multiplied by it, and kIsRate divides the counters by
// the elapsed time.
void setRates(benchmark::State& state, std::size_t bytes) {
    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["sentences/s"] =
        benchmark::Counter(iterations * kFrames * kSentencesPerFrame, benchmark::Counter::kIsRate);
    state.counters["PARTICLE/s"] =
        benchmark::Counter(iterations * kFrames * kRobots, benchmark::Counter::kIsRate);
}

// The real client, fed in reads of at most 300 bytes as the connection delivers them.
void BM_TrackerClient(benchmark::State& state) {
    const std::string& stream = trackerStream();
    // One client serves all iterations. The stream ends with a complete STEP_STOP sentence, so the
    // next pass starts on a sentence boundary.
    MySwisTrackClient* client = new MySwisTrackClient();
    for (auto _ : state) {
        // The cuts fall anywhere, also inside a sentence, so the client's handling of split input
        // is part of the measured cost. The last read is shorter when the size is no multiple of
        // kReceiveChunk.
        for (std::size_t at = 0; at < stream.size(); at += kReceiveChunk) {
            std::size_t n = std::min<std::size_t>(kReceiveChunk, stream.size() - at);
            client->processData(stream.data() + at, static_cast<int>(n));
        }
        benchmark::DoNotOptimize(client->xPos[3]);
    }
    setRates(state, stream.size());
    delete client;
}
BENCHMARK(BM_TrackerClient)->Unit(benchmark::kMillisecond);

// What a user might write instead: getline per line, string streams for
// fields and numbers, the checksum by hand.
void BM_GetlineBaseline(benchmark::State& state) {
    const std::string& stream = trackerStream();
    double xPos[kMaxParticles] = {};
    double yPos[kMaxParticles] = {};
    int frameNumber = 0;
    for (auto _ : state) {
        // The stream copies the whole text in every iteration, and that copy counts in the
        // baseline's time.
        std::istringstream in(stream);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] != '$') continue;
            std::size_t star = line.find('*');
            // The body lies between '$' and '*'. For "$AB*hh" the star is at 3, so 2 characters
            // are taken from index 1. Without a star the rest of the line is the body and no
            // checksum is compared.
            std::string body = line.substr(1, star == std::string::npos ? std::string::npos : star - 1);
            if (star != std::string::npos) {
                int sum = 0;
                for (char c : body) sum ^= static_cast<unsigned char>(c);
                unsigned int sent = 0;
                std::istringstream hex(line.substr(star + 1));
                hex >> std::hex >> sent;
                if (static_cast<int>(sent) != sum) continue;
            }
            std::istringstream fields(body);
            std::string command;
            std::getline(fields, command, ',');
            if (command == "PARTICLE") {
                std::string a, b, c;
                std::getline(fields, a, ',');
                std::getline(fields, b, ',');
                std::getline(fields, c, ',');
                int id = 0;
                double x = 0, y = 0;
                std::istringstream(a) >> id;
                std::istringstream(b) >> x;
                std::istringstream(c) >> y;
                // The id comes from the text and indexes fixed arrays, so one outside them is
                // dropped.
                if (id >= 0 && id < kMaxParticles) {
                    xPos[id] = x;
                    yPos[id] = y;
                }
            } else if (command == "FRAMENUMBER") {
                std::string a;
                std::getline(fields, a, ',');
                std::istringstream(a) >> frameNumber;
            }
        }
        // Marks the parsed results as used, so that the optimizer cannot drop the work that
        // produced them.
        benchmark::DoNotOptimize(xPos[3]);
        benchmark::DoNotOptimize(yPos[3]);
        benchmark::DoNotOptimize(frameNumber);
    }
    setRates(state, stream.size());
}
BENCHMARK(BM_GetlineBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
