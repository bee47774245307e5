#include <cerrno>
#include <cstring>

#include "Backend.h"

namespace refgateway {

const char* reasonWord(Reason r) {
    switch (r) {
        case Reason::Command: return "cmd";
        case Reason::Silence: return "silence";
        case Reason::Shutdown: return "shutdown";
    }
    return "?";
}

std::string commandLine(const robotlink::Command& c, Reason why) {
    char line[96];
    std::snprintf(line, sizeof line, "%s %d %u %d %d %u %u %u %u\n", reasonWord(why), static_cast<int>(c.address),
                  static_cast<unsigned>(c.sequence), static_cast<int>(c.left), static_cast<int>(c.right),
                  static_cast<unsigned>(c.red), static_cast<unsigned>(c.green), static_cast<unsigned>(c.blue),
                  static_cast<unsigned>(c.flags));
    return line;
}

bool PrintBackend::apply(const robotlink::Command& c, Reason why, std::string* error) {
    const std::string line = commandLine(c, why);
    // A reader that went away (a closed pipe) is no reason to stop serving.
    if (std::fputs(line.c_str(), mOut) < 0 || std::fflush(mOut) != 0) {
        if (errno == EPIPE) return true;
        *error = std::string("standard output: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace refgateway
