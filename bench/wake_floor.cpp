// What a writer thread costs before it does any work of its own: a thread
// that sleeps, wakes every PERIOD_MS and writes BYTES to an unbuffered file,
// as the run recorder's thread does (every 250 ms: a crash loses at most 0.5 s).
// record_bench.sh runs it beside the controllers and reads its CPU time.
// Usage: wake_floor SECONDS PERIOD_MS BYTES FILE
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
bool number(const char* text, long least, long most, long* value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < least || v > most) return false;
    *value = v;
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    long seconds = 0, periodMs = 0, bytes = 0;
    if (argc != 5 || !number(argv[1], 1, 3600, &seconds) || !number(argv[2], 1, 10000, &periodMs) ||
        !number(argv[3], 0, 1 << 20, &bytes)) {
        std::fprintf(stderr, "usage: wake_floor SECONDS(1..3600) PERIOD_MS(1..10000) BYTES(0..1048576) FILE\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr) {
        std::perror(argv[4]);
        return 1;
    }
    std::setvbuf(out, nullptr, _IONBF, 0);
    const std::vector<char> block(static_cast<std::size_t>(bytes), 'x');
    std::mutex mutex;
    std::condition_variable never;  // nobody notifies: each wait ends at its time, as the recorder's looks do
    bool failed = false;
    std::thread writer([&] {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
        Clock::time_point next = Clock::now();
        while (next < end && !failed) {
            next += std::chrono::milliseconds(periodMs);
            {
                std::unique_lock<std::mutex> lock(mutex);
                never.wait_until(lock, next, [] { return false; });
            }
            if (!block.empty() && std::fwrite(block.data(), 1, block.size(), out) != block.size()) failed = true;
        }
    });
    writer.join();
    std::fclose(out);
    if (failed) {
        std::fprintf(stderr, "wake_floor: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
