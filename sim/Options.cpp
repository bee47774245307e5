#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool parseLong(const std::string& text, long low, long high, long* out) {
    if (text.empty() || text.size() > 20) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0])) || v < low || v > high) {
        return false;
    }
    *out = v;
    return true;
}

bool parseDouble(const std::string& text, double low, double high, double* out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < low || v > high) return false;
    *out = v;
    return true;
}

bool parseAddressList(const std::string& text, std::vector<int>* out) {
    out->clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        long v = 0;
        if (!parseLong(item, 1, INT_MAX, &v)) return false;
        out->push_back(static_cast<int>(v));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !out->empty();
}

}  // namespace

const char* usageText() {
    return "Usage: arena-sim [options]\n"
           "Simulates a table of robots seen by an overhead camera: a tracker that\n"
           "streams NMEA sentences over TCP and a robot gateway on UDP.\n"
           "\n"
           "  --robots N           number of robots, 1..100 (default 4)\n"
           "  --addresses A,B,...  radio addresses, one per robot (default 2001, 2002, ...)\n"
           "  --seed S             random seed for start poses, particle ids, noise, faults (default 1)\n"
           "  --fps F              camera frames per second, 1..240 (default 30)\n"
           "  --tracker-port P     TCP port of the tracker on 127.0.0.1 (default 3000, 0: any free)\n"
           "  --link-port P        UDP port of the robot gateway on 127.0.0.1 (default 3001, 0: any free)\n"
           "  --noise PX           standard deviation of the mark position noise in pixels (default 0.3)\n"
           "  --trace FILE         CSV of every robot at every frame\n"
           "  --duration SECONDS   stop after this long (default: run until SIGINT or SIGTERM)\n"
           "  --help               this text\n"
           "\n"
           "Fault injection (off by default, reproducible under --seed):\n"
           "  --drop-rate P        leave out each sentence with probability P\n"
           "  --garbage-rate P     put random bytes (never '$') between sentences with probability P\n"
           "  --bad-checksum-rate P  send a sentence with a wrong checksum with probability P\n"
           "  --fragment           cut every write into random small chunks\n"
           "  --stall-at S --stall-for S  send no frames from time S for S seconds\n"
           "  --close-at S         close every tracker client at time S\n"
           "  --hide ADDR          that robot's mark is never seen (repeatable)\n"
           "  --mute ADDR          that robot ignores the radio (repeatable)\n"
           "\n"
           "Measurement:\n"
           "  --latency-report     at exit, print on standard error how long robots took\n"
           "                       from a frame being written to new wheel speeds arriving\n"
           "\n"
           "The first line on standard output, once both servers listen:\n"
           "  arena-sim: robots A,B,...; tracker 127.0.0.1:PORT; link 127.0.0.1:PORT\n"
           "Exit status: 0 done, 1 a port could not be opened, 2 bad command line.\n";
}

bool parseOptions(int argc, char** argv, Options* o, std::string* error) {
    bool robotsGiven = false;
    bool stallAtGiven = false;
    bool stallForGiven = false;
    for (int k = 1; k < argc; ++k) {
        std::string name = argv[k];
        if (name == "--help" || name == "-h") {
            o->help = true;
            return true;
        }
        if (name == "--fragment") {
            o->fragment = true;
            continue;
        }
        if (name == "--latency-report") {
            o->latencyReport = true;
            continue;
        }
        static const char* const kWithValue[] = {
            "--robots",   "--addresses", "--seed",     "--fps",         "--tracker-port",      "--link-port",
            "--noise",    "--trace",     "--duration", "--drop-rate",   "--garbage-rate",      "--bad-checksum-rate",
            "--stall-at", "--stall-for", "--close-at", "--hide",        "--mute"};
        bool known = std::any_of(std::begin(kWithValue), std::end(kWithValue),
                                 [&](const char* n) { return name == n; });
        if (!known) {
            *error = "unknown option '" + name + "'";
            return false;
        }
        if (k + 1 >= argc) {
            *error = name + " needs a value";
            return false;
        }
        std::string value = argv[++k];
        long l = 0;
        bool ok = true;
        if (name == "--robots") {
            ok = parseLong(value, 1, 100, &l);
            o->robots = static_cast<int>(l);
            robotsGiven = true;
        } else if (name == "--addresses") {
            ok = parseAddressList(value, &o->addresses);
        } else if (name == "--seed") {
            ok = parseLong(value, 0, LONG_MAX, &l);
            o->seed = static_cast<unsigned long>(l);
        } else if (name == "--fps") {
            ok = parseDouble(value, 1, 240, &o->fps);
        } else if (name == "--tracker-port" || name == "--link-port") {
            ok = parseLong(value, 0, 65535, &l);
            (name == "--tracker-port" ? o->trackerPort : o->linkPort) = static_cast<int>(l);
        } else if (name == "--noise") {
            ok = parseDouble(value, 0, 50, &o->noisePixels);
        } else if (name == "--trace") {
            ok = !value.empty();
            o->tracePath = value;
        } else if (name == "--duration") {
            ok = parseDouble(value, 0.001, 1e7, &o->duration);
        } else if (name == "--drop-rate") {
            ok = parseDouble(value, 0, 1, &o->dropRate);
        } else if (name == "--garbage-rate") {
            ok = parseDouble(value, 0, 1, &o->garbageRate);
        } else if (name == "--bad-checksum-rate") {
            ok = parseDouble(value, 0, 1, &o->badChecksumRate);
        } else if (name == "--stall-at") {
            ok = parseDouble(value, 0, 1e7, &o->stallAt);
            stallAtGiven = true;
        } else if (name == "--stall-for") {
            ok = parseDouble(value, 0.001, 1e7, &o->stallFor);
            stallForGiven = true;
        } else if (name == "--close-at") {
            ok = parseDouble(value, 0, 1e7, &o->closeAt);
        } else if (name == "--hide" || name == "--mute") {
            ok = parseLong(value, 1, INT_MAX, &l);
            (name == "--hide" ? o->hidden : o->muted).push_back(static_cast<int>(l));
        }
        if (!ok) {
            *error = "bad value '" + value + "' for " + name;
            return false;
        }
    }
    if (stallAtGiven != stallForGiven) {
        *error = "--stall-at and --stall-for go together";
        return false;
    }
    if (o->addresses.empty()) {
        for (int i = 0; i < o->robots; ++i) o->addresses.push_back(2001 + i);
    } else if (!robotsGiven) {
        if (o->addresses.size() > 100) {
            *error = "at most 100 robots";
            return false;
        }
        o->robots = static_cast<int>(o->addresses.size());
    } else if (static_cast<int>(o->addresses.size()) != o->robots) {
        *error = "--addresses lists " + std::to_string(o->addresses.size()) + " addresses for " +
                 std::to_string(o->robots) + " robots";
        return false;
    }
    std::vector<int> sorted = o->addresses;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        *error = "--addresses lists an address twice";
        return false;
    }
    for (const std::vector<int>* list : {&o->hidden, &o->muted}) {
        for (int a : *list) {
            if (!std::binary_search(sorted.begin(), sorted.end(), a)) {
                *error = "--hide/--mute names " + std::to_string(a) + ", which is not a robot's address";
                return false;
            }
        }
    }
    return true;
}
