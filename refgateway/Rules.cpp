#include "Rules.h"

#include <algorithm>
#include <cmath>

namespace refgateway {

const char* verdictName(Verdict v) {
    switch (v) {
        case Verdict::Applied: return "applied";
        case Verdict::Malformed: return "malformed";
        case Verdict::UnknownRobot: return "unknown robot";
        case Verdict::NotNewer: return "not newer";
        case Verdict::OtherSender: return "other sender";
    }
    return "?";
}

LinkRules::LinkRules(const std::vector<int>& addresses) : mAddresses(addresses) {
    for (int a : addresses) mRobots[a];
}

Verdict LinkRules::take(const std::uint8_t* data, std::size_t size, const OsEndpoint& from, double now,
                        robotlink::Command* applied) {
    robotlink::Command c;
    if (!robotlink::decodeCommand(data, size, &c)) return Verdict::Malformed;
    auto it = mRobots.find(c.address);
    if (it == mRobots.end()) return Verdict::UnknownRobot;
    Robot& r = it->second;
    // After a second without an applied command the robot has stopped, and
    // any link may take it over whatever its numbers (a restarted one counts
    // from 1 again). Before that only the link in charge, and only with a
    // newer number across the wrap at 2^32: a late or repeated datagram never
    // undoes a newer one, and is not answered, as a STATE means "applied".
    const bool quiet = !r.everApplied || now - r.appliedAt >= kSilenceSeconds;
    if (!quiet) {
        if (r.sender.address != from.address || r.sender.port != from.port) return Verdict::OtherSender;
        if (static_cast<std::int32_t>(c.sequence - r.sequence) <= 0) return Verdict::NotNewer;
    }
    c.left = static_cast<std::int8_t>(std::clamp<int>(c.left, -100, 100));
    c.right = static_cast<std::int8_t>(std::clamp<int>(c.right, -100, 100));
    r.everApplied = true;
    r.sequence = c.sequence;
    r.sender = from;
    r.appliedAt = now;
    r.last = c;
    r.turning = c.left != 0 || c.right != 0;
    *applied = c;
    return Verdict::Applied;
}

void LinkRules::dueStops(double now, std::vector<robotlink::Command>* stops) {
    for (int a : mAddresses) {
        Robot& r = mRobots[a];
        if (!r.turning || now - r.appliedAt < kSilenceSeconds) continue;
        r.turning = false;
        robotlink::Command c = r.last;
        c.left = 0;
        c.right = 0;
        stops->push_back(c);
    }
}

double LinkRules::nextStopDue() const {
    double due = -1;
    for (const auto& entry : mRobots) {
        if (!entry.second.turning) continue;
        const double at = entry.second.appliedAt + kSilenceSeconds;
        if (due < 0 || at < due) due = at;
    }
    return due;
}

void OdometryModel::setSpeeds(int left, int right, double now) {
    const double pi = std::acos(-1.0);
    mHeadingRad = std::fmod(mHeadingRad + (mRight - mLeft) * kCmPerSecondPerUnit / kWheelBaseCm * (now - mSince),
                            2 * pi);
    mSince = now;
    mLeft = left;
    mRight = right;
}

int OdometryModel::headingDegrees(double now) const {
    const double pi = std::acos(-1.0);
    const double rad = mHeadingRad + (mRight - mLeft) * kCmPerSecondPerUnit / kWheelBaseCm * (now - mSince);
    const int degrees = static_cast<int>(std::floor(rad * 180 / pi));
    return ((degrees % 360) + 360) % 360;
}

}  // namespace refgateway
