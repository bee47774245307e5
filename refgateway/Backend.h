// Where the reference gateway hands each robot's commands: the one part a
// lab writes for its radio. Copy PrintBackend (Backends.cpp) or
// SerialBackend (SerialBackend.cpp), make apply() reach your robots, and
// feedback() report what they measure if your radio hears them.
// docs/reference-gateway.md says how.
#ifndef REFGATEWAY_BACKEND_H
#define REFGATEWAY_BACKEND_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "protocol.h"

namespace refgateway {

// Why a command goes to a robot.
enum class Reason {
    Command,   // the link's command, applied by the rules
    Silence,   // no command applied for a second: the wheels stop
    Shutdown,  // the gateway is ending: wheels stop, LEDs and marks off
};
const char* reasonWord(Reason r);  // "cmd", "silence", "shutdown"

// What a robot reports back.
struct Feedback {
    std::uint16_t proximity[robotlink::kProximityCount] = {};
    std::uint8_t battery = 0;       // percent
    std::int16_t odometryDegrees = 0;  // 0..359
};

// One text line per command, the format the serial backend writes and the
// print backend prints (docs/reference-gateway.md):
// "WORD ADDRESS SEQUENCE LEFT RIGHT RED GREEN BLUE FLAGS\n", WORD from reasonWord.
std::string commandLine(const robotlink::Command& c, Reason why);

class Backend {
public:
    virtual ~Backend() = default;
    // Makes robot c.address do what c says (speeds already -100..100). Called
    // on the gateway's one thread, once per applied command and per stop the
    // gateway decides itself; the answer waits for it, so it must not block
    // (well under a millisecond). False with *error when the robots can no
    // longer be reached at all (the device is gone): the gateway then ends.
    virtual bool apply(const robotlink::Command& c, Reason why, std::string* error) = 0;
    // What robot `address` last reported; false when this backend hears
    // nothing back (the gateway then answers from its odometry model).
    virtual bool feedback(int address, Feedback* out) {
        (void)address;
        (void)out;
        return false;
    }
    // Whether feedback() reports what robots measure (for the start-up line).
    virtual bool reportsBack() const { return false; }
    // Called on every turn of the gateway's loop (at least every 10 ms while
    // pending() is true), for output that could not go at once. False with
    // *error as apply's.
    virtual bool poll(std::string* error) {
        (void)error;
        return true;
    }
    // Whether output is waiting to go out.
    virtual bool pending() const { return false; }
    // A descriptor the loop waits on to write pending output, or kNoSocket.
    virtual std::intptr_t writeWaitable() const { return -1; }
    // For the start-up line: "print", "serial /dev/ttyUSB0 at 115200 baud".
    virtual std::string describe() const = 0;
};

// One line per command on `out` (standard output), flushed at once.
class PrintBackend : public Backend {
public:
    explicit PrintBackend(std::FILE* out) : mOut(out) {}
    bool apply(const robotlink::Command& c, Reason why, std::string* error) override;
    std::string describe() const override { return "print (one line per command on standard output)"; }

private:
    std::FILE* mOut;
};

}  // namespace refgateway

#endif
