// A raw HTTP/1.1 client over real loopback sockets, for the live view's tests
// and its benchmark: it sends exactly the bytes it is given (slow, broken or
// oversized requests too) from any 127.x.x.x source address.
#ifndef HTTP_PROBE_H
#define HTTP_PROBE_H

#include <map>
#include <string>

struct ProbeReply {
    int status = 0;                              // 0: no status line came
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class HttpProbe {
public:
    // Connects to 127.0.0.1:port from the address from; receiveBuffer > 0
    // shrinks the socket's receive buffer [bytes] before connecting.
    explicit HttpProbe(int port, const std::string& from = "127.0.0.1", int receiveBuffer = 0);
    ~HttpProbe();
    HttpProbe(const HttpProbe&) = delete;
    HttpProbe& operator=(const HttpProbe&) = delete;

    bool connected() const { return mFd >= 0; }
    int fd() const { return mFd; }
    // Sends all of data (no SIGPIPE); false once the peer refused it.
    bool send(const std::string& data);
    // Reads one reply (Content-Length body, or up to the close) within timeoutMs.
    bool read(ProbeReply* reply, int timeoutMs);
    // Reads until text has come (kept in what was received); false on time-out or close.
    bool readUntil(const std::string& text, int timeoutMs);
    // Reads until then has come after the first text (a stream's event whole
    // once its end follows what names it); false at the time-out or close.
    bool readUntilAfter(const std::string& text, const std::string& then, int timeoutMs);
    // Reads until text has come count times in all; false on time-out or close.
    bool readCount(const std::string& text, int count, int timeoutMs);
    // Whether the peer closed (end of stream or reset) within timeoutMs; what it sends meanwhile is dropped.
    bool closedWithin(int timeoutMs);
    // Everything received and not yet taken by read.
    const std::string& received() const { return mIn; }
    void close();

private:
    // One receive within timeoutMs into mIn; 1 data, 0 closed, -1 time-out.
    int receive(int timeoutMs);
    int mFd = -1;
    std::string mIn;
};

// GET path with Host 127.0.0.1:port.
std::string probeGet(const std::string& path, int port, const std::string& extraHeaders = "");
// POST path with Host 127.0.0.1:port, the token (none when empty) and an empty body.
std::string probePost(const std::string& path, int port, const std::string& token);
// Connects, sends request, reads the reply; status 0 when none came in timeoutMs.
ProbeReply probeRequest(int port, const std::string& request, int timeoutMs = 5000,
                        const std::string& from = "127.0.0.1");
// The port of a LiveView's Url().
int probePortOf(const std::string& url);

#endif
