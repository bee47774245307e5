// reference-gateway's command line.
#ifndef REFGATEWAY_OPTIONS_H
#define REFGATEWAY_OPTIONS_H

#include <string>
#include <vector>

namespace refgateway {

struct Options {
    std::string bind = "127.0.0.1";  // the address to listen on
    int port = 3001;                 // 0: any free port (the start-up line names it)
    std::vector<int> addresses;      // the robots served, in the order given
    std::string backend = "print";   // "print" or "serial"
    std::string device;              // serial only
    int baud = 115200;               // serial only
    bool help = false;
    std::string helpText;
};

// Reads argv into *options; false with *error (one line) for anything wrong.
bool parseOptions(int argc, const char* const* argv, Options* options, std::string* error);

// "2001" or "2001-2010" (at most kMostRobots robots) appended to *out; false
// with *error otherwise.
const int kMostRobots = 1000;
bool parseAddressText(const std::string& text, std::vector<int>* out, std::string* error);
// "print", "serial:DEVICE" or "serial:DEVICE:BAUD" into *options.
bool parseBackendText(const std::string& text, Options* options, std::string* error);

// The addresses as ranges where they run on: "2001-2004, 2010".
std::string addressList(const std::vector<int>& addresses);

}  // namespace refgateway

#endif
