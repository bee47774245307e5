#include "SentenceServer.h"

#include <cmath>
#include <cstdio>

namespace {
// [bytes] A client that lets this much pile up (minutes of frames) is not
// reading: it is dropped rather than growing without bound.
const std::size_t kMaxQueuedBytes = 4 << 20;

// value rounded as it is printed with decimals digits, so the text says
// what was meant: never -0.00, and a heading of 359.97 is 0.0, not 360.0.
double printed(double value, int decimals) {
    const double scale = decimals == 1 ? 10.0 : 100.0;
    const double r = std::round(value * scale) / scale;
    return r == 0 ? 0.0 : r;  // -0 to 0
}
}  // namespace

std::string nmeaSentence(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum & 0xffu);
    return "$" + body + tail;
}

std::string frameSentences(unsigned long frameNumber, const std::vector<TagPose>& poses) {
    std::string out = nmeaSentence("STEP_START");
    out += nmeaSentence("FRAMENUMBER," + std::to_string(frameNumber));
    char body[160];
    for (const TagPose& p : poses) {
        double heading = printed(p.headingDeg, 1);
        if (heading >= 360) heading = printed(heading - 360, 1);
        std::snprintf(body, sizeof body, "PARTICLE,%d,%.2f,%.2f,%.1f,%.1f", p.id, printed(p.x, 2), printed(p.y, 2),
                      heading, printed(p.sidePx, 1));
        out += nmeaSentence(body);
    }
    out += nmeaSentence("STEP_STOP");
    return out;
}

SentenceServer::~SentenceServer() {
    for (Client& c : mClients) osClose(c.socket);
    osClose(mListenSocket);
}

bool SentenceServer::listen(const std::string& address, int port, std::string* error) {
    OsEndpoint at;
    if (!osParseIPv4(address.c_str(), &at.address)) {
        *error = "bad address " + address;
        return false;
    }
    at.port = static_cast<std::uint16_t>(port);
    std::string why;
    mListenSocket = osListenTcp(at, 16, &why);
    if (mListenSocket == kNoSocket || !osLocalEndpoint(mListenSocket, &at)) {
        *error = why;
        return false;
    }
    mPort = at.port;
    return true;
}

void SentenceServer::acceptClients() {
    for (;;) {
        const OsSocket s = osAccept(mListenSocket);
        if (s == kNoSocket) return;
        mClients.push_back(Client{s, std::string()});
    }
}

void SentenceServer::send(const std::string& bytes) {
    for (Client& c : mClients) c.queue += bytes;
    flush();
}

void SentenceServer::flush() {
    for (std::size_t k = 0; k < mClients.size();) {
        Client& c = mClients[k];
        bool gone = false;
        std::size_t done = 0;
        while (done < c.queue.size()) {
            const long sent = osSendStream(c.socket, c.queue.data() + done, c.queue.size() - done);
            if (sent <= 0) {
                gone = sent < 0;  // 0: full for now
                break;
            }
            done += static_cast<std::size_t>(sent);
        }
        c.queue.erase(0, done);
        if (!gone && c.queue.size() > kMaxQueuedBytes) {
            std::fprintf(stderr, "tag-tracker: dropping a client that does not read\n");
            gone = true;
        }
        if (gone) {
            osClose(c.socket);
            mClients.erase(mClients.begin() + static_cast<long>(k));
        } else {
            ++k;
        }
    }
}
