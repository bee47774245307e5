#include "SerialBackend.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace refgateway {
namespace {

bool speedFor(int baud, speed_t* out) {
    switch (baud) {
        case 9600: *out = B9600; return true;
        case 19200: *out = B19200; return true;
        case 38400: *out = B38400; return true;
        case 57600: *out = B57600; return true;
        case 115200: *out = B115200; return true;
        case 230400: *out = B230400; return true;
        case 460800: *out = B460800; return true;
        case 921600: *out = B921600; return true;
        default: return false;
    }
}

}  // namespace

bool serialBaudSupported(int baud) {
    speed_t s;
    return speedFor(baud, &s);
}

SerialBackend::~SerialBackend() {
    if (mFd >= 0) {
        // Give the last lines (the shutdown's stops) a moment to leave: at
        // most 0.5 s, then the device is closed whatever it holds.
        for (int k = 0; k < 50 && !mPending.empty(); ++k) {
            std::string ignored;
            if (!write(&ignored)) break;
            if (!mPending.empty()) usleep(10000);
        }
        tcdrain(mFd);
        ::close(mFd);
    }
}

bool SerialBackend::open(const std::string& device, int baud, std::string* error) {
    speed_t speed;
    if (!speedFor(baud, &speed)) {
        *error = device + ": " + std::to_string(baud) + " baud is not supported";
        return false;
    }
    // Non-blocking, so a device that stops reading never holds the loop,
    // and not our controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = device + ": cannot be opened (" + std::strerror(errno) + ")";
        return false;
    }
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        *error = device + ": is not a serial port (" + std::strerror(errno) + ")";
        ::close(fd);
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | CS8;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        *error = device + ": cannot be set to " + std::to_string(baud) + " baud (" + std::strerror(errno) + ")";
        ::close(fd);
        return false;
    }
    mFd = fd;
    mDevice = device;
    mBaud = baud;
    return true;
}

bool SerialBackend::apply(const robotlink::Command& c, Reason why, std::string* error) {
    mPending += commandLine(c, why);
    if (mPending.size() > kMostPending) {
        // Drop whole lines from the front until it fits; a line partly
        // written already is finished first, so the device never gets half of one.
        std::size_t keep = 0;
        if (mFrontPartial) keep = mPending.find('\n') + 1;
        std::size_t cut = keep;
        while (mPending.size() - cut > kMostPending) {
            const std::size_t end = mPending.find('\n', cut);
            if (end == std::string::npos) break;
            cut = end + 1;
            ++mDropped;
        }
        mPending.erase(keep, cut - keep);
    }
    return write(error);
}

bool SerialBackend::poll(std::string* error) { return mPending.empty() || write(error); }

bool SerialBackend::write(std::string* error) {
    while (!mPending.empty()) {
        const ssize_t n = ::write(mFd, mPending.data(), mPending.size());
        if (n > 0) {
            mFrontPartial = mPending[static_cast<std::size_t>(n) - 1] != '\n';
            mPending.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;  // the rest goes on a later turn
        *error = mDevice + ": write failed (" + (n < 0 ? std::strerror(errno) : "nothing taken") + ")";
        return false;
    }
    return true;
}

std::string SerialBackend::describe() const {
    return "serial " + mDevice + " at " + std::to_string(mBaud) + " baud";
}

}  // namespace refgateway
