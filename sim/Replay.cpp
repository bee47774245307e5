#include "Replay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>

#include "RecordingReader.h"
#include "protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so differences stay true. A single
// value has no meaning as a time of day.
double steadySeconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// A robot no snapshot gave a battery for reads as full.
const int kFullBattery = 100;

// The addresses of the header's options, else of every commands record.
std::vector<int> addressesOf(const nlohmann::json& header, const std::set<int>& commanded) {
    std::vector<int> addresses;
    // Each level's type is tested before it is indexed, so a recording with no header, or one
    // without options, ends up at the fallback below.
    const nlohmann::json* options = header.is_object() && header.contains("options") ? &header["options"] : nullptr;
    if (options && options->is_object() && options->contains("addresses") && (*options)["addresses"].is_array()) {
        for (const nlohmann::json& a : (*options)["addresses"]) {
            if (a.is_number_integer()) addresses.push_back(a.get<int>());
        }
    }
    // The set hands over the commanded addresses in ascending order without duplicates. With no
    // commands either, the list stays empty and the banner names no robots.
    if (addresses.empty()) addresses.assign(commanded.begin(), commanded.end());
    return addresses;
}

}  // namespace

// Uses seed + 3 for the fragmenting, as Simulation does.
Replay::Replay(const Options& options) : mOptions(options) { mTracker.setFragment(options.fragment, options.seed + 3); }

// The gateway socket is a plain handle that this object owns. Copying is deleted, so no second
// object can close it too.
Replay::~Replay() { osClose(mGateway); }

bool Replay::load(std::string* error, volatile std::sig_atomic_t* stop) {
    nlohmann::json header;
    std::set<int> commanded;  // at most the robot table's (the reader stops past it)
    double lastT = 0;
    RecordingLimits limits;
    limits.stop = stop;
    RecordingStats stats;
    std::string bytes;
    std::vector<RobotCommand> commands;
    const bool whole = readRecording(mOptions.replayPath, [&](const nlohmann::json& record) {
        const nlohmann::json& t = record["t"];
        // Times only go forward: a record without a number keeps the one before it.
        if (t.is_number()) lastT = std::max(lastT, t.get<double>());
        if (header.is_null() && record["k"] == "header") {
            header = record;
        } else if (trackerBytesOf(record, &bytes)) {
            if (mReadCount == 0) mFirstReadT = lastT;
            mLastReadT = lastT;
            mReadCount += 1;
            mByteCount += bytes.size();
        } else if (commandsOf(record, &commands)) {
            for (const RobotCommand& c : commands) {
                if (commanded.size() < static_cast<std::size_t>(limits.maxRobots)) commanded.insert(c.address);
            }
        }
        return true;
    }, &stats, limits);
    if (!whole && (stats.records == 0 || stats.refused)) {
        *error = "cannot replay '" + mOptions.replayPath + "': " + stats.error;
        return false;
    }
    if (!whole) std::fprintf(stderr, "arena-sim: %s; replaying the records before it\n", stats.error.c_str());
    if (whole && (stats.tornTail || stats.cutStream)) {
        std::fprintf(stderr, "arena-sim: the recording '%s' was cut short; replaying up to the cut\n",
                     mOptions.replayPath.c_str());
    }
    if (mReadCount == 0) {
        *error = "the recording '" + mOptions.replayPath + "' has no tracker bytes to replay";
        return false;
    }
    mAddresses = addressesOf(header, commanded);
    // The replay's own pass: read as it goes, up to the reads the first pass counted.
    mStream.reset(new RecordingStream);
    if (!mStream->Open(mOptions.replayPath, limits)) {
        *error = "cannot replay '" + mOptions.replayPath + "': " + mStream->Stats().error;
        return false;
    }
    mHaveNext = fetchNext();
    return true;
}

bool Replay::fetchNext() {
    nlohmann::json record;
    while (mStream->Next(&record)) {
        const nlohmann::json& t = record["t"];
        if (t.is_number()) mStreamT = std::max(mStreamT, t.get<double>());
        if (trackerBytesOf(record, &mNext.bytes)) {
            mNext.t = mStreamT;
            return true;
        }
        const auto s = record.find("s");
        if (record["k"] != "snapshot" || s == record.end() || !s->is_object()) continue;
        const auto robots = s->find("robots");
        if (robots == s->end() || !robots->is_array()) continue;
        for (const nlohmann::json& r : *robots) {
            if (!r.is_object()) continue;
            const auto address = r.find("address"), battery = r.find("battery");
            if (address == r.end() || battery == r.end()) continue;
            if (!address->is_number_integer() || !battery->is_number_integer()) continue;
            const long long a = address->get<long long>(), percent = battery->get<long long>();
            // 0: the robot has not answered yet, which says nothing of its battery.
            if (percent <= 0 || percent > 100 || a < INT32_MIN || a > INT32_MAX) continue;
            auto last = mLastBattery.find(static_cast<int>(a));
            if (last != mLastBattery.end() && last->second == percent) continue;
            // At most the robot table's addresses: the reader stops past it.
            mLastBattery[static_cast<int>(a)] = static_cast<int>(percent);
            mBatteries.push_back(Battery{mStreamT, static_cast<int>(a), static_cast<int>(percent)});
        }
    }
    return false;
}

bool Replay::open(std::string* error, volatile std::sig_atomic_t* stop) {
    if (!load(error, stop) || !mTracker.listen(mOptions.trackerPort, error)) return false;
    OsEndpoint at;
    at.address = 0x7f000001u;  // 127.0.0.1
    at.port = static_cast<std::uint16_t>(mOptions.linkPort);
    std::string why;
    mGateway = osBindUdp(at, &why);
    if (mGateway == kNoSocket || !osLocalEndpoint(mGateway, &at)) {
        *error = "link " + why;
        return false;
    }
    mLinkPort = at.port;
    osSetReceiveBuffer(mGateway, 4 * 1024 * 1024);  // a 100-robot pass at once, as the simulated gateway
    return true;
}

std::string Replay::banner() const {
    std::string list;
    for (int a : mAddresses) list += (list.empty() ? "" : ",") + std::to_string(a);
    char span[96];
    std::snprintf(span, sizeof span, "%zu tracker reads over %.1f s", mReadCount, mLastReadT - mFirstReadT);
    return "arena-sim: robots " + list + "; replay '" + mOptions.replayPath + "' (" + span +
           "); tracker 127.0.0.1:" + std::to_string(mTracker.port()) + "; link 127.0.0.1:" + std::to_string(mLinkPort);
}

double Replay::recordingTime() const {
    if (!mStarted) return mFirstReadT;
    return mFirstReadT + (steadySeconds() - mStartedAt) * mOptions.replaySpeed;
}

void Replay::sendDue(double recordingTime) {
    while (mHaveNext && mNext.t <= recordingTime) {
        // The batteries read before this read are due with it at the latest.
        while (!mBatteries.empty() && mBatteries.front().t <= mNext.t) {
            mBatteryNow[mBatteries.front().address] = mBatteries.front().percent;
            mBatteries.pop_front();
        }
        mTracker.broadcast(mNext.bytes);
        mSent += 1;
        mSentBytes += mNext.bytes.size();
        mHaveNext = fetchNext();
    }
    while (!mBatteries.empty() && mBatteries.front().t <= recordingTime) {
        mBatteryNow[mBatteries.front().address] = mBatteries.front().percent;
        mBatteries.pop_front();
    }
}

void Replay::answerCommands() {
    const int kBatch = 64;
    const std::size_t kLongest = 512;  // [bytes] longer ones are no COMMAND
    std::uint8_t buffers[kBatch][kLongest];
    std::size_t sizes[kBatch];
    OsEndpoint from[kBatch];
    std::uint8_t replies[kBatch][robotlink::kStateSize];
    OsEndpoint to[kBatch];
    // A full batch may mean more datagrams are waiting, so the loop receives again until one comes
    // back short: 70 waiting commands take a batch of 64 and one of 6.
    for (;;) {
        const int got = osReceiveDatagramsFrom(mGateway, buffers, kLongest, kBatch, sizes, from);
        if (got <= 0) return;
        int answers = 0;
        for (int k = 0; k < got; ++k) {
            robotlink::Command c;
            // Skipped datagrams leave no gap: answers counts apart from k, so replies and their
            // destinations stay packed and paired.
            if (!robotlink::decodeCommand(buffers[k], sizes[k], &c)) continue;
            // The robots are not simulated: a STATE that says the command was
            // applied, with the battery the recording last showed, nothing near.
            robotlink::State s;
            s.sequence = c.sequence;
            s.address = c.address;
            const auto battery = mBatteryNow.find(c.address);
            s.battery = static_cast<std::uint8_t>(battery == mBatteryNow.end() ? kFullBattery : battery->second);
            robotlink::encodeState(s, replies[answers]);
            to[answers++] = from[k];
        }
        osSendDatagramsTo(mGateway, replies, robotlink::kStateSize, answers, to);
        mAnswered += static_cast<unsigned long long>(answers);
        if (got < kBatch) return;
    }
}

void Replay::run(volatile std::sig_atomic_t* stop) {
    const double begun = steadySeconds();
    bool endSaid = false;
    while (!*stop) {
        const double now = steadySeconds();
        if (mOptions.duration > 0 && now - begun >= mOptions.duration) break;
        if (mStarted) sendDue(recordingTime());
        mTracker.flush();
        if (mStarted && !mHaveNext && !endSaid && !mTracker.hasPendingOutput()) {
            endSaid = true;
            std::fprintf(stderr, "arena-sim: the recording's tracker bytes are all sent; the tracker stays open, silent\n");
        }

        // Until the next read is due, at most 100 ms so the duration is kept.
        double wait = 0.1;
        if (mStarted && mHaveNext) wait = std::min(wait, (mNext.t - recordingTime()) / mOptions.replaySpeed);
        if (mOptions.duration > 0) wait = std::min(wait, begun + mOptions.duration - now);
        // Rounded up: a timeout rounded down to 0 ms would spin until the read is due.
        int timeoutMs = static_cast<int>(std::ceil(std::max(0.0, wait) * 1000.0));
        if (mTracker.fragmenting() && mTracker.hasPendingOutput()) timeoutMs = std::min(timeoutMs, 1);
        std::vector<OsWaitItem> waits(2);
        waits[0].socket = mTracker.listenSocket();
        waits[1].socket = mGateway;
        waits[0].read = waits[1].read = true;
        if (!mTracker.fragmenting()) {
            for (OsSocket s : mTracker.pendingSockets()) {
                waits.emplace_back();
                waits.back().socket = s;
                waits.back().write = true;
            }
        }
        osWaitFor(waits.data(), static_cast<int>(waits.size()), timeoutMs);
        if (waits[0].readable) {
            mTracker.acceptClients();
            if (!mStarted && mTracker.clientCount() > 0) {
                mStarted = true;  // the recording's first read goes now
                mStartedAt = steadySeconds();
            }
        }
        if (waits[1].readable) answerCommands();
    }
    mTracker.flush();
    std::fprintf(stderr, "arena-sim: replayed %zu of %zu tracker reads (%llu of %llu bytes); answered %llu commands\n",
                 mSent, mReadCount, mSentBytes, mByteCount, mAnswered);
}
