// Feeds arbitrary bytes to the tracker client, cut into chunks the input
// itself chooses, and checks the particle table's invariants.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>
#include <sstream>

#include "MySwisTrackClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Unknown-message notices go to a string instead of the terminal.
    static std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());

    static MySwisTrackClient* client = new MySwisTrackClient();
    client->~MySwisTrackClient();
    new (client) MySwisTrackClient();

    // First byte: chunk size 1..256 (0 feeds everything at once).
    size_t chunk = size;
    if (size > 0) {
        chunk = data[0] == 0 ? size : data[0];
        ++data;
        --size;
    }
    for (size_t at = 0; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        client->processData(reinterpret_cast<const char*>(data + at), static_cast<int>(n));
    }
    for (int i = 0; i < kMaxParticles; ++i) {
        double h = client->estOrient[i];
        if (!(h >= 0.0 && h <= 360.0) || client->pixelDistIndex[i] > 4) std::abort();
        // Only positions in the frame and its margin are ever stored.
        if (!inFrameWithMargin(client->xPos[i], client->yPos[i])) std::abort();
    }
    if (client->currentParticle >= static_cast<unsigned int>(kMaxParticles)) std::abort();
    std::cout.rdbuf(saved);
    sink.str("");
    return 0;
}
