// An HTTP client of arena-sim's camera, reading its MJPEG stream part by
// part as a network camera's reader does, for the camera's tests and benchmark.
#ifndef CAMERA_CLIENT_H
#define CAMERA_CLIENT_H

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>

#include "platform/Os.h"
#include "sim_process.h"

inline OsEndpoint loopback(int port) {
    OsEndpoint a;
    a.address = 0x7f000001u;
    a.port = static_cast<std::uint16_t>(port);
    return a;
}

inline int cameraPort(const SimProcess& sim) {
    std::smatch m;
    const std::string& banner = sim.banner();
    if (!std::regex_search(banner, m, std::regex("; camera http://127\\.0\\.0\\.1:(\\d+)/camera\\.mjpg$"))) return 0;
    return std::stoi(m[1]);
}

// One HTTP connection to the camera, read as a network camera's client reads it.
class CameraClient {
public:
    struct Part {
        int frame = 0;  // X-Frame
        std::string contentType;
        std::string body;
    };

    CameraClient(int port, const std::string& request, int receiveBuffer = 0) {
        std::string error;
        mSocket = osConnectTcp(loopback(port), 5, &error);
        if (mSocket != kNoSocket && receiveBuffer > 0) osSetReceiveBuffer(mSocket, receiveBuffer);
        if (mSocket != kNoSocket) osSend(mSocket, request.data(), request.size());
    }
    ~CameraClient() { osClose(mSocket); }
    CameraClient(const CameraClient&) = delete;
    CameraClient& operator=(const CameraClient&) = delete;

    static std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

    // The response's status code and head (0 if none came within the bound).
    int status(std::string* head = nullptr) {
        std::size_t end;
        while ((end = mBuffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return 0;
        }
        const std::string h = mBuffer.substr(0, end + 4);
        mBuffer.erase(0, end + 4);
        if (head) *head = h;
        std::smatch m;
        if (!std::regex_search(h, m, std::regex("^HTTP/1\\.[01] (\\d{3}) "))) return 0;
        const std::regex boundary("Content-Type: multipart/x-mixed-replace; ?boundary=([^\\r\\n;]+)",
                                  std::regex::icase);
        std::smatch b;
        if (std::regex_search(h, b, boundary)) mBoundary = b[1];
        return std::stoi(m[1]);
    }
    // The rest of the answer, until the server closes (bounded).
    std::string rest() {
        while (fill()) {
        }
        return mBuffer;
    }
    bool closedByServer() const { return mClosed; }
    const std::string& boundary() const { return mBoundary; }

    // The next part of the stream; false if none came whole within the bound.
    bool next(Part* part) {
        const std::string open = "--" + mBoundary + "\r\n";
        std::size_t end;
        for (;;) {
            while (mBuffer.compare(0, 2, "\r\n") == 0) mBuffer.erase(0, 2);
            if (mBuffer.size() >= open.size() && (end = mBuffer.find("\r\n\r\n")) != std::string::npos) break;
            if (!fill()) return false;
        }
        if (mBuffer.compare(0, open.size(), open) != 0) return false;  // not a part where one belongs
        const std::string head = mBuffer.substr(0, end + 4);
        std::smatch m;
        if (!std::regex_search(head, m, std::regex("Content-Length: (\\d+)\\r\\n"))) return false;
        const std::size_t length = std::stoul(m[1]);
        part->contentType = std::regex_search(head, m, std::regex("Content-Type: ([^\\r]+)\\r\\n")) ? m[1].str() : "";
        part->frame = std::regex_search(head, m, std::regex("X-Frame: (\\d+)\\r\\n")) ? std::stoi(m[1]) : -1;
        while (mBuffer.size() < end + 4 + length + 2) {
            if (!fill()) return false;
        }
        part->body = mBuffer.substr(end + 4, length);
        if (mBuffer.compare(end + 4 + length, 2, "\r\n") != 0) return false;
        mBuffer.erase(0, end + 4 + length + 2);
        return true;
    }

private:
    // Reads what comes within 2 s; false once closed or silent that long.
    bool fill() {
        if (mSocket == kNoSocket || mClosed) return false;
        const std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until) {
            bool readable = false;
            osWait(&mSocket, 1, &readable, 50, false);
            if (!readable) continue;
            char buffer[65536];
            const long n = osReceiveStream(mSocket, buffer, sizeof buffer, nullptr);
            if (n == 0) {
                mClosed = true;
                return false;
            }
            if (n > 0) {
                mBuffer.append(buffer, static_cast<std::size_t>(n));
                return true;
            }
        }
        return false;
    }

    OsSocket mSocket = kNoSocket;
    std::string mBuffer;
    std::string mBoundary;
    bool mClosed = false;
};

#endif
