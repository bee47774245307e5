#include "Rules.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

const int kAnswerWaitMs = 500;     // [ms] how long an answer that must come is waited for
const int kSilenceMs = 250;        // [ms] how long an answer that must not come is looked for
const int kSettleMs = 60;          // [ms] a robot told to stand comes to rest
const int kQuietMs = 1150;         // [ms] longer than the gateway's 1 s without a command
const int kStopQuietMs = 1800;     // [ms] the quiet the 1 s stop is watched over
const int kRefreshMs = 100;        // [ms] a turning robot is commanded again (well inside 1 s)
const double kStopAfterS = 1.0;    // [s] the gateway stops a robot that long after its last command
const double kStopSlackS = 0.4;    // [s] its timer's granularity, the answer's way, odometry's rounding
const int kLatencyRounds = 100;    // rounds of a stand command to every robot
const int kLatencyPeriodMs = 10;   // [ms] between rounds
const std::uint32_t kOlderAcrossWrap = 0xFFFFFFF0u;  // behind any number just past 0

// [degrees] from -> to, in (-180, 180].
int turned(int from, int to) {
    int d = ((to - from) % 360 + 360) % 360;
    return d > 180 ? d - 360 : d;
}

std::string format(const char* f, double a) {
    char text[64];
    std::snprintf(text, sizeof text, f, a);
    return text;
}

std::string endpointText(const OsEndpoint& e) { return osFormatIPv4(e.address) + ":" + std::to_string(e.port); }

std::string arrivalText(const Arrival& a, double since) {
    std::string t = std::to_string(a.size) + " bytes from " + endpointText(a.from) + format(" after %.1f ms", (a.at - since) * 1000);
    if (a.isState) {
        t += " (STATE sequence " + std::to_string(a.state.sequence) + ", address " + std::to_string(a.state.address) + ")";
    }
    return t;
}

// A malformed datagram: a spin command with one thing wrong.
struct Malformed {
    const char* what;
    std::size_t size;
    int offset;  // byte changed, -1: none
    std::uint8_t value;
};
const Malformed kMalformed[] = {
    {"size", 0, -1, 0},  {"size", 12, -1, 0},  {"size", 17, -1, 0}, {"size", 19, -1, 0},
    {"size", 31, -1, 0}, {"magic", 18, 0, 'r'}, {"magic", 18, 1, 'l'}, {"version", 18, 2, 0},
    {"version", 18, 2, 2}, {"type", 18, 3, 0},  {"type", 18, 3, robotlink::kTypeState}, {"type", 18, 3, 3},
};

std::string malformedText(const Malformed& m) {
    if (m.offset < 0) return std::to_string(m.size) + " bytes";
    return "byte " + std::to_string(m.offset) + " = " + std::to_string(m.value);
}

struct RuleInfo {
    const char* name;
    const char* sends;  // for --dry
};
const RuleInfo kRules[] = {
    {"answer", "a stand command (speeds 0) to each robot; its answer must be a 31-byte STATE of the same sequence "
               "and address from the gateway's own port (first contact waits out 1 s of quiet if refused)"},
    {"apply", "a turn on the spot (left -S, right +S) to each robot, again every 100 ms for 0.4 s, then a stand: "
              "the heading in the answers must have moved"},
    {"duplicate", "a stand, then a turn with that stand's sequence again: no answer within 250 ms, heading still"},
    {"older", "a stand, then turns with a sequence one older and with 4294967280 (older across the wrap, as the "
              "numbers are small): no answer within 250 ms, heading still"},
    {"drop-size", "turns of 0, 12, 17, 19 and 31 bytes: no answer within 250 ms, heading still"},
    {"drop-magic", "turns with magic 'rL' and 'Rl': no answer within 250 ms, heading still"},
    {"drop-version", "turns with version 0 and 2: no answer within 250 ms, heading still"},
    {"drop-type", "turns with type 0, 2 and 3: no answer within 250 ms, heading still"},
    {"drop-address", "a turn to the unknown address U: no answer within 250 ms"},
    {"wrap", "stands with sequences 2^30, 2^31 and 3 x 2^30 ahead, then up to 4294967295, then turns at 0 and on: "
             "answered, and the heading moves"},
    {"latency", "100 rounds of a stand to each robot, a round every 10 ms: median and 99th percentile of all "
                "answer times, p99 within the bound B ms, at most 1 % unanswered"},
    {"stop", "turns every 100 ms for 0.5 s, then 1.8 s of quiet, then a stand: the heading must have stood still "
             "about 1 s after the last turn"},
    {"second-sender", "from a second local port a turn (refused: no answer, heading still), a stand from the first; "
                      "1.15 s of quiet; a stand from the second (answered); a turn from the first (refused)"},
};

}  // namespace

void GatewayCheck::Seen::add(int address, const std::string& text) {
    if (!mText.empty()) mText += "; ";
    if (mMany) mText += std::to_string(address) + ": ";
    mText += text;
}

void GatewayCheck::describe(const CheckOptions& o, std::FILE* out) {
    std::fprintf(out, "gateway-check --dry: to %s, robots", o.gatewayText.c_str());
    for (int a : o.addresses) std::fprintf(out, " %d", a);
    std::fprintf(out, "; S = %d, U = %d, B = %g; sequences from 1, one counter for all robots\n", o.speed,
                 o.unknownAddress, o.answerBoundMs);
    for (const RuleInfo& r : kRules) std::fprintf(out, "  %-14s %s\n", r.name, r.sends);
    std::fprintf(out, "  %-14s a stand to each robot from both local ports, on every exit\n", "(end)");
    std::fprintf(out, "nothing sent (--dry)\n");
}

void GatewayCheck::record(std::FILE* out, const std::string& name, bool pass, const std::string& seen) {
    mResults.push_back({name, pass, seen});
    std::fprintf(out, "%s %s: %s\n", pass ? "PASS" : "FAIL", name.c_str(), seen.c_str());
    std::fflush(out);
}

std::vector<GatewayCheck::Key> GatewayCheck::commandAll(int link, int left, int right) {
    std::vector<Key> keys;
    for (int a : mOptions.addresses) keys.emplace_back(mLinks.command(link, a, left, right), a);
    return keys;
}

bool GatewayCheck::standAll(int link, Stands* stands, std::string* why) {
    const std::vector<Key> keys = commandAll(link, 0, 0);
    const bool all = mLinks.await(keys, kAnswerWaitMs);
    for (const Key& k : keys) {
        const Arrival* a = mLinks.answer(k.first, k.second, mLinks.sentAt(k.first, k.second));
        if (a == nullptr) {
            if (why != nullptr) *why = "robot " + std::to_string(k.second) + " did not answer a stand command in 500 ms";
        } else if (stands != nullptr) {
            (*stands)[k.second] = {k.first, a->state.odometryDegrees};
        }
    }
    return all;
}

bool GatewayCheck::settle(Stands* stands, std::string* why) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The first stand stops the robot; the second, once it is at rest, is the one judged.
        commandAll(mOwner, 0, 0);
        mLinks.pump(kSettleMs);
        if (standAll(mOwner, stands, why)) return true;
        // Refused: the gateway may still obey another sender, or hold a
        // number this one cannot pass; after 1 s of quiet it obeys anyone.
        if (attempt == 0) mLinks.pump(kQuietMs);
    }
    *why += ", even after 1.15 s of quiet";
    return false;
}

double GatewayCheck::movedThreshold(int address) const {
    auto it = mTurnRate.find(address);
    const double rate = it == mTurnRate.end() ? 0 : std::fabs(it->second);
    return std::max(2.0, 0.5 * rate * kSilenceMs / 1000.0);
}

template <typename Send>
std::map<int, bool> GatewayCheck::refused(const Stands& before, Send send, Seen* seen, Stands* after) {
    const double mark = Links::now();
    for (int a : mOptions.addresses) send(a);
    mLinks.pump(kSilenceMs);
    const double quietEnd = Links::now();
    std::vector<const Arrival*> came = mLinks.arrivalsSince(mark);
    std::string why;
    Stands stands;
    const bool stood = standAll(mOwner, &stands, &why);
    if (after != nullptr) *after = stands;
    std::map<int, bool> ok;
    for (int a : mOptions.addresses) {
        std::string text;
        bool pass = true;
        for (const Arrival* c : came) {
            if (c->at > quietEnd) continue;
            // A STATE is this robot's when it names it; anything else is told once, with the first robot.
            const bool known = c->isState && std::find(mOptions.addresses.begin(), mOptions.addresses.end(),
                                                       c->state.address) != mOptions.addresses.end();
            if (known ? c->state.address != a : a != mOptions.addresses.front()) continue;
            if (!text.empty()) text += ", ";
            text += "answered: " + arrivalText(*c, mark);
            pass = false;
        }
        if (text.empty()) text = "no answer in 250 ms";
        auto b = before.find(a);
        auto s = stands.find(a);
        if (!stood || b == before.end() || s == stands.end()) {
            text += ", " + (why.empty() ? std::string("no heading") : why);
            pass = false;
        } else if (!turnKnown(a)) {
            text += ", cannot tell whether it was applied (the robot did not turn under 'apply')";
            pass = false;
        } else {
            const int t = turned(b->second.heading, s->second.heading);
            if (std::fabs(t) >= movedThreshold(a)) {
                text += ", applied: heading turned " + std::to_string(t) + " degrees";
                pass = false;
            } else {
                text += ", heading still (" + std::to_string(t) + " degrees)";
            }
        }
        seen->add(a, text);
        ok[a] = pass;
    }
    return ok;
}

namespace {
bool allTrue(const std::map<int, bool>& m) {
    return std::all_of(m.begin(), m.end(), [](const std::pair<const int, bool>& p) { return p.second; });
}
}  // namespace

bool GatewayCheck::ruleAnswer(std::string* seen) {
    Stands stands;
    std::string why;
    mReached = settle(&stands, &why);
    if (!mReached) {
        *seen = why;
        return false;
    }
    Seen s(mOptions.addresses);
    bool pass = true;
    const std::vector<Key> keys = commandAll(mOwner, 0, 0);
    mLinks.await(keys, kAnswerWaitMs);
    mLinks.pump(20);  // any second answer or stray datagram comes too
    for (const Key& k : keys) {
        const double sent = mLinks.sentAt(k.first, k.second);
        std::string text;
        bool ok = false;
        for (const Arrival* a : mLinks.arrivalsSince(sent)) {
            const bool mine = a->isState && a->state.sequence == k.first && a->state.address == k.second;
            const bool rightPort = a->from.address == mLinks.gateway().address && a->from.port == mLinks.gateway().port;
            if (mine && rightPort && text.empty()) {
                ok = true;
                text = "STATE of 31 bytes, sequence " + std::to_string(k.first) + ", address " +
                       std::to_string(k.second) + ", from " + endpointText(a->from) +
                       format(" after %.2f ms", (a->at - sent) * 1000);
            } else if (mine && !rightPort) {
                if (!text.empty()) text += ", ";
                text += "answered from " + endpointText(a->from) + ", not the gateway's " + endpointText(mLinks.gateway());
                ok = false;
            } else if (!a->isState || a->state.address == k.second) {
                if (!text.empty()) text += ", ";
                text += "came " + arrivalText(*a, sent);
                if (a->isState && a->state.sequence != k.first) text += " instead of sequence " + std::to_string(k.first);
                ok = false;
            }
        }
        if (text.empty()) text = "no answer in 500 ms";
        pass = pass && ok;
        s.add(k.second, text);
    }
    *seen = s.text();
    return pass;
}

bool GatewayCheck::ruleApply(std::string* seen) {
    Stands before, after;
    std::string why;
    if (!settle(&before, &why)) {
        *seen = why;
        return false;
    }
    const double start = Links::now();
    bool answered = true;
    for (int k = 0; k < 5; ++k) {
        answered = mLinks.await(commandAll(mOwner, -mOptions.speed, mOptions.speed), kAnswerWaitMs) && answered;
        mLinks.pump(std::max(0, static_cast<int>((start + (k + 1) * kRefreshMs / 1000.0 - Links::now()) * 1000)));
    }
    const double elapsed = Links::now() - start;
    const bool stood = standAll(mOwner, &after, &why);
    Seen s(mOptions.addresses);
    bool pass = answered && stood;
    for (int a : mOptions.addresses) {
        if (!after.count(a)) {
            s.add(a, why);
            continue;
        }
        const int t = turned(before[a].heading, after[a].heading);
        const bool moved = std::abs(t) >= 8;
        if (moved) mTurnRate[a] = t / elapsed;
        pass = pass && moved;
        s.add(a, "heading turned " + std::to_string(t) + " degrees in " + format("%.2f s", elapsed) +
                     (moved ? format(" (%.0f degrees/s)", t / elapsed) : " (too little to see a turn)") +
                     (answered ? "" : ", some turn commands unanswered"));
    }
    *seen = s.text();
    return pass;
}

bool GatewayCheck::ruleDuplicate(std::string* seen) {
    Stands before;
    std::string why;
    if (!settle(&before, &why)) {
        *seen = why;
        return false;
    }
    Seen s(mOptions.addresses);
    auto ok = refused(before, [&](int a) { mLinks.commandAs(mOwner, before[a].sequence, a, -mOptions.speed, mOptions.speed); },
                      &s, nullptr);
    *seen = s.text();
    return allTrue(ok);
}

bool GatewayCheck::ruleOlder(std::string* seen) {
    Stands before;
    std::string why;
    if (!settle(&before, &why)) {
        *seen = why;
        return false;
    }
    // One older, and older across the wrap: the numbers stand just past 0
    // here, so one just below 2^32 is behind them.
    std::uint32_t acrossWrap = kOlderAcrossWrap;
    Seen s(mOptions.addresses);
    auto ok = refused(
        before,
        [&](int a) {
            mLinks.commandAs(mOwner, before[a].sequence - 1, a, -mOptions.speed, mOptions.speed);
            mLinks.commandAs(mOwner, acrossWrap--, a, -mOptions.speed, mOptions.speed);
        },
        &s, nullptr);
    *seen = "sent sequence n - 1 and " + std::to_string(kOlderAcrossWrap) + " after n: " + s.text();
    return allTrue(ok);
}

bool GatewayCheck::ruleDrop(const std::string& what, std::string* seen) {
    Stands before;
    std::string why;
    if (!settle(&before, &why)) {
        *seen = why;
        return false;
    }
    std::string sent;
    auto send = [&](int a) {
        if (what == "address") {
            if (a != mOptions.addresses.front()) return;
            mLinks.command(mOwner, mOptions.unknownAddress, -mOptions.speed, mOptions.speed);
            sent = "a turn to address " + std::to_string(mOptions.unknownAddress);
            return;
        }
        for (const Malformed& m : kMalformed) {
            if (what != m.what) continue;
            robotlink::Command c;
            c.sequence = mLinks.nextSequence();
            c.address = a;
            c.left = static_cast<std::int8_t>(-mOptions.speed);
            c.right = static_cast<std::int8_t>(mOptions.speed);
            std::uint8_t bytes[64] = {};
            robotlink::encodeCommand(c, bytes);
            if (m.offset >= 0) bytes[m.offset] = m.value;
            mLinks.sendRaw(mOwner, bytes, m.size);
            if (a == mOptions.addresses.front()) sent += (sent.empty() ? "" : ", ") + malformedText(m);
        }
    };
    Seen s(mOptions.addresses);
    auto ok = refused(before, send, &s, nullptr);
    *seen = "sent " + sent + ": " + s.text();
    return allTrue(ok);
}

bool GatewayCheck::ruleWrap(std::string* seen) {
    Stands before;
    std::string why;
    if (!settle(&before, &why)) {
        *seen = why;
        return false;
    }
    const std::uint32_t base = before[mOptions.addresses.back()].sequence + 1;
    const std::uint32_t n = static_cast<std::uint32_t>(mOptions.addresses.size());
    const std::uint32_t steps[] = {base + 0x40000000u, base + 0x80000000u, base + 0xC0000000u, 0u - n};
    for (std::uint32_t at : steps) {
        mLinks.setSequence(at);
        if (!mLinks.await(commandAll(mOwner, 0, 0), kAnswerWaitMs)) {
            *seen = "a stand at sequence " + std::to_string(at) + " (newer, less than 2^31 ahead) was not answered";
            return false;
        }
    }
    // The counter stands at 0 now: turns across the wrap.
    const std::vector<Key> first = commandAll(mOwner, -mOptions.speed, mOptions.speed);
    if (!mLinks.await(first, kAnswerWaitMs)) {
        *seen = "a turn at sequence " + std::to_string(first.front().first) + " after 4294967295 was not answered";
        return false;
    }
    mLinks.pump(kRefreshMs);
    mLinks.await(commandAll(mOwner, -mOptions.speed, mOptions.speed), kAnswerWaitMs);
    mLinks.pump(kRefreshMs);
    Stands turnedStands;
    if (!standAll(mOwner, &turnedStands, &why)) {
        *seen = "after the turns across the wrap: " + why;
        return false;
    }
    Seen s(mOptions.addresses);
    bool pass = true;
    for (int a : mOptions.addresses) {
        const int t = turned(before[a].heading, turnedStands[a].heading);
        const bool moved = turnKnown(a) && std::abs(t) >= movedThreshold(a);
        pass = pass && moved;
        s.add(a, "turns at sequences 0 and on answered, heading turned " + std::to_string(t) + " degrees" +
                     (moved ? "" : " (not applied)"));
    }
    *seen = s.text();
    return pass;
}

bool GatewayCheck::ruleLatency(std::string* seen) {
    Stands before;
    std::string why;
    if (!settle(&before, &why)) {
        *seen = why;
        return false;
    }
    // Rounds at a steady pace, as a control loop sends, not each waiting
    // for the last: a slow gateway makes the rule fail, not the run long.
    std::vector<Key> keys;
    const double start = Links::now();
    for (int round = 0; round < kLatencyRounds; ++round) {
        for (const Key& k : commandAll(mOwner, 0, 0)) keys.push_back(k);
        mLinks.pump(std::max(0, static_cast<int>((start + (round + 1) * kLatencyPeriodMs / 1000.0 - Links::now()) * 1000)));
    }
    mLinks.await(keys, kAnswerWaitMs);
    int unanswered = 0;
    for (const Key& k : keys) {
        if (mLinks.answer(k.first, k.second, mLinks.sentAt(k.first, k.second)) == nullptr) ++unanswered;
    }
    std::vector<double> times = mLinks.answerTimesMs();
    std::sort(times.begin(), times.end());
    const std::size_t count = times.size();
    const double median = count == 0 ? 0 : times[(count - 1) / 2];
    // Nearest rank: the smallest time at or above 99 % of the answers.
    const double p99 = count == 0 ? 0 : times[std::min(count - 1, static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(count))) - 1)];
    const int asked = kLatencyRounds * static_cast<int>(mOptions.addresses.size());
    const bool lossOk = unanswered * 100 <= asked;  // at most 1 % lost
    const bool pass = count > 0 && p99 <= mOptions.answerBoundMs && lossOk;
    *seen = format("median %.2f ms", median) + format(", p99 %.2f ms", p99) + " over " + std::to_string(count) +
            " answers (bound: p99 within " + format("%g ms)", mOptions.answerBoundMs) +
            (unanswered > 0 ? ", " + std::to_string(unanswered) + " of " + std::to_string(asked) +
                                  " stand commands unanswered in 500 ms"
                            : "");
    return pass;
}

bool GatewayCheck::ruleStop(std::string* seen) {
    Stands before;
    std::string why;
    if (!settle(&before, &why)) {
        *seen = why;
        return false;
    }
    std::map<int, Stand> firstTurn, lastTurn;
    std::map<int, double> firstAt, lastAt;
    const double start = Links::now();
    const int turns = 6;  // 0.5 s of turning at kRefreshMs
    for (int k = 0; k < turns; ++k) {
        const std::vector<Key> keys = commandAll(mOwner, -mOptions.speed, mOptions.speed);
        mLinks.await(keys, kAnswerWaitMs);
        for (const Key& key : keys) {
            const Arrival* a = mLinks.answer(key.first, key.second, mLinks.sentAt(key.first, key.second));
            if (a == nullptr) continue;
            Stand st{key.first, a->state.odometryDegrees};
            if (!firstTurn.count(key.second)) {
                firstTurn[key.second] = st;
                firstAt[key.second] = mLinks.sentAt(key.first, key.second);
            }
            lastTurn[key.second] = st;
            lastAt[key.second] = mLinks.sentAt(key.first, key.second);
        }
        if (k + 1 < turns) {
            mLinks.pump(std::max(0, static_cast<int>((start + (k + 1) * kRefreshMs / 1000.0 - Links::now()) * 1000)));
        }
    }
    double lastCommand = 0;
    for (const auto& l : lastAt) lastCommand = std::max(lastCommand, l.second);
    mLinks.pump(std::max(0, static_cast<int>((lastCommand + kStopQuietMs / 1000.0 - Links::now()) * 1000)));
    Stands after;
    const bool stood = standAll(mOwner, &after, &why);
    const double quiet = Links::now() - lastCommand;
    Seen s(mOptions.addresses);
    bool pass = stood;
    for (int a : mOptions.addresses) {
        if (!firstTurn.count(a) || !after.count(a) || lastAt[a] <= firstAt[a]) {
            s.add(a, stood ? "turn commands unanswered" : why);
            pass = false;
            continue;
        }
        const double rate = turned(firstTurn[a].heading, lastTurn[a].heading) / (lastAt[a] - firstAt[a]);
        if (std::fabs(rate) < 5) {
            s.add(a, format("turned at %.0f degrees/s under commands, too slow to judge", rate));
            pass = false;
            continue;
        }
        // The way it turned, counted forwards up to a whole turn less a little.
        double forwards = turned(lastTurn[a].heading, after[a].heading) * (rate > 0 ? 1 : -1);
        if (forwards < -30) forwards += 360;
        const double turning = forwards / std::fabs(rate);  // [s] how long it went on turning
        const bool ok = turning <= kStopAfterS + kStopSlackS && turning >= kStopAfterS - kStopSlackS;
        pass = pass && ok;
        s.add(a, format("turning at %.0f degrees/s, then ", std::fabs(rate)) + format("%.0f degrees in ", forwards) +
                     format("%.2f s of quiet: ", quiet) +
                     (turning > kStopAfterS + kStopSlackS
                          ? format("still turning %.2f s after its last command", turning)
                          : turning < kStopAfterS - kStopSlackS ? format("stood still already %.2f s after it", turning)
                                                               : format("stood still %.2f s after its last command", turning)));
    }
    *seen = s.text();
    return pass;
}

bool GatewayCheck::ruleSecondSender(std::string* seen) {
    Stands before, afterRefused, accepted;
    std::string why;
    if (!settle(&before, &why)) {
        *seen = why;
        return false;
    }
    const int first = mOwner;
    const int second = 1 - mOwner;
    Seen whileActive(mOptions.addresses);
    auto refusedWhileActive = refused(
        before, [&](int a) { mLinks.command(second, a, -mOptions.speed, mOptions.speed); }, &whileActive, &afterRefused);
    const double lastFirst = Links::now();
    mLinks.pump(kQuietMs);
    const bool acceptedAfterQuiet = standAll(second, &accepted, &why);
    std::string text = "while the first link was active: " + whileActive.text() + "; after " +
                       format("%.2f s of quiet the second link's stand ", Links::now() - lastFirst) +
                       (acceptedAfterQuiet ? std::string("was answered") : "was not answered (" + why + ")");
    bool pass = allTrue(refusedWhileActive) && acceptedAfterQuiet;
    if (acceptedAfterQuiet) {
        mOwner = second;
        Seen afterwards(mOptions.addresses);
        auto refusedAfterwards = refused(
            accepted, [&](int a) { mLinks.command(first, a, -mOptions.speed, mOptions.speed); }, &afterwards, nullptr);
        text += "; the first link afterwards: " + afterwards.text();
        pass = pass && allTrue(refusedAfterwards);
    }
    *seen = text;
    return pass;
}

void GatewayCheck::run(std::FILE* out) {
    std::fprintf(out, "gateway-check: gateway %s, robots", mOptions.gatewayText.c_str());
    for (int a : mOptions.addresses) std::fprintf(out, " %d", a);
    std::fprintf(out, "; they turn on the spot at speed %d; sending from local ports %d and %d\n", mOptions.speed,
                 mLinks.localPort(0), mLinks.localPort(1));
    std::fflush(out);
    std::string seen;
    const bool reached = ruleAnswer(&seen);
    record(out, "answer", reached, seen);
    if (!mReached) {
        // Every rule starts from answered stands: none would be judged, each would wait out its quiet.
        const char* why = mLinks.arrivalsSince(0).empty() ? "not run: nothing ever came back from the gateway"
                                                          : "not run: a robot did not answer a stand command";
        for (std::size_t k = 1; k < sizeof kRules / sizeof kRules[0]; ++k) record(out, kRules[k].name, false, why);
        return;
    }
    const std::pair<const char*, std::function<bool(std::string*)>> rules[] = {
        {"apply", [&](std::string* s) { return ruleApply(s); }},
        {"duplicate", [&](std::string* s) { return ruleDuplicate(s); }},
        {"older", [&](std::string* s) { return ruleOlder(s); }},
        {"drop-size", [&](std::string* s) { return ruleDrop("size", s); }},
        {"drop-magic", [&](std::string* s) { return ruleDrop("magic", s); }},
        {"drop-version", [&](std::string* s) { return ruleDrop("version", s); }},
        {"drop-type", [&](std::string* s) { return ruleDrop("type", s); }},
        {"drop-address", [&](std::string* s) { return ruleDrop("address", s); }},
        {"wrap", [&](std::string* s) { return ruleWrap(s); }},
        {"latency", [&](std::string* s) { return ruleLatency(s); }},
        {"stop", [&](std::string* s) { return ruleStop(s); }},
        {"second-sender", [&](std::string* s) { return ruleSecondSender(s); }},
    };
    for (const auto& r : rules) {
        seen.clear();
        const bool pass = r.second(&seen);
        record(out, r.first, pass, seen);
    }
}

std::string GatewayCheck::stopRobots() {
    mLinks.ignoreStopRequests();  // this is the stop itself
    std::vector<Key> keys;
    std::vector<int> waiting;
    for (int attempt = 0; attempt < 3; ++attempt) {
        keys.clear();
        for (int link = 0; link < Links::kLinks; ++link) {
            for (const Key& k : commandAll(link, 0, 0)) keys.push_back(k);
        }
        // Each robot's stand answered by either link is enough: only one is obeyed.
        mLinks.pump(0);
        const double until = Links::now() + 0.3;
        for (;;) {
            waiting.clear();
            for (int a : mOptions.addresses) {
                bool answered = false;
                for (const Key& k : keys) {
                    if (k.second == a && mLinks.answer(k.first, k.second, mLinks.sentAt(k.first, k.second)) != nullptr) {
                        answered = true;
                    }
                }
                if (!answered) waiting.push_back(a);
            }
            if (waiting.empty() || Links::now() >= until) break;
            mLinks.pump(5);
        }
        if (waiting.empty()) return "every robot answered a zero-speed command";
    }
    std::string text = "zero-speed commands sent; no answer from robot";
    for (int a : waiting) text += " " + std::to_string(a);
    return text + " (the gateway stops it 1 s after the last command it obeyed)";
}
