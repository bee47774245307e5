// One text line per command to a serial port (a radio dongle or a
// microcontroller that relays to the robots), 8 data bits, no parity, one
// stop bit, no flow control. POSIX termios: this is a Linux program.
#ifndef REFGATEWAY_SERIAL_BACKEND_H
#define REFGATEWAY_SERIAL_BACKEND_H

#include <string>

#include "Backend.h"

namespace refgateway {

// The speeds a serial port is set to here [baud].
bool serialBaudSupported(int baud);

class SerialBackend : public Backend {
public:
    SerialBackend() = default;
    ~SerialBackend() override;
    SerialBackend(const SerialBackend&) = delete;
    SerialBackend& operator=(const SerialBackend&) = delete;

    // Opens and sets up the device; false with *error ("/dev/ttyUSB0: cannot
    // be opened (No such file or directory)") otherwise.
    bool open(const std::string& device, int baud, std::string* error);

    bool apply(const robotlink::Command& c, Reason why, std::string* error) override;
    bool poll(std::string* error) override;
    bool pending() const override { return !mPending.empty(); }
    std::intptr_t writeWaitable() const override { return mFd; }
    std::string describe() const override;
    // Lines dropped because the device took nothing for long (kMostPending).
    long droppedLines() const { return mDropped; }

    // [bytes] Output held for a device that does not keep up; past it the
    // oldest lines go (every line is a robot's whole state, so the newer
    // ones make up for them).
    static const std::size_t kMostPending = 16 * 1024;

private:
    bool write(std::string* error);

    int mFd = -1;
    std::string mDevice;
    int mBaud = 0;
    std::string mPending;
    bool mFrontPartial = false;  // the first line of mPending is partly written
    long mDropped = 0;
};

}  // namespace refgateway

#endif
