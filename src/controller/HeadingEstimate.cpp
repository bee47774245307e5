// A robot's heading from its odometry and its mark's chords.
#include "HeadingEstimate.h"

#include <cmath>
#include <cstdlib>

namespace {
const double kDegPerRad = 180.0 / M_PI;
// [wheel units] Below this much of left plus right the robot turns on the spot.
const int kLeastDrive = 4;
// [wheel units] A change of right minus left by more than this since the
// chord began bends it out of one arc: it starts anew.
const int kMostTurnChange = 12;
// [deg] Two doubted samples this close say the robot was turned: the offset jumps.
const double kAgreeDeg = 20.0;

int driveOf(int left, int right) {
    const int sum = left + right;
    return sum >= kLeastDrive ? 1 : sum <= -kLeastDrive ? -1 : 0;
}

double wrap360(double deg) {
    const double w = std::fmod(deg, 360.0);
    return w < 0 ? w + 360.0 : w;
}
}  // namespace

double angleDiffDeg(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180) d -= 360;
    if (d <= -180) d += 360;
    return d;
}

double HeadingEstimate::odometryNow(const HeadingInput& in) const {
    const double lag =
        (in.seconds > 0 ? std::fmin(in.seconds, mModel.longestLagSeconds) : mModel.odometryLagSeconds) +
        mModel.extraLagSeconds;
    return mOdometry + (in.right - in.left) * mModel.degPerSecondPerUnit * lag;
}

double HeadingEstimate::headingDeg() const { return wrap360(mOdometryAt + mOffsetDeg); }

void HeadingEstimate::forget() {
    mKnown = false;
    mTaken = 0;
    mOffsetDeg = 0;
    mChord = false;
    mPending = false;
}

void HeadingEstimate::update(const HeadingInput& in) {
    if (!mOdometrySeen) {
        mOdometry = in.odometryDeg;
        mOdometrySeen = true;
    } else {
        mOdometry += angleDiffDeg(in.odometryDeg, mLastReading);
    }
    mLastReading = in.odometryDeg;
    mOdometryAt = odometryNow(in);
    if (!in.seen || !std::isfinite(in.markX) || !std::isfinite(in.markY)) {
        mChord = false;
        return;
    }
    if (in.headingGiven && std::isfinite(in.trackerHeadingDeg)) {
        // Seen, not inferred: the odometry carries it between such frames.
        mKnown = true;
        mOffsetDeg = angleDiffDeg(in.trackerHeadingDeg, mOdometryAt);
        mPending = false;
        mTaken = 1;
        ++mSamples;
        mChord = false;
        return;
    }
    const int drive = driveOf(in.left, in.right);
    const int turn = in.right - in.left;
    if (!mChord || drive != mDrive || std::abs(turn - mChordTurn) > kMostTurnChange ||
        std::fabs(mOdometryAt - mFromOdometry) > kLongestTurnDeg) {
        restartChord(in, turn);
        return;
    }
    const double dx = in.markX - mFromX, dy = in.markY - mFromY;
    const double chord = std::hypot(dx, dy);
    if (chord < kChordPx) return;
    const double turned = (mOdometryAt - mFromOdometry) / kDegPerRad;  // [rad]
    // The mark's chord against its arc; the arc's share that is the centre's
    // own travel, the rest the mark swinging round it.
    const double half = std::fabs(turned) / 2;
    const double arc = half > 1e-6 ? chord * half / std::sin(half) : chord;
    const double swing = mModel.markBehindPx * std::fabs(turned);
    const double travel = arc > swing ? std::sqrt(arc * arc - swing * swing) : 0.0;
    if (mDrive == 0 && swing < 0.5 * arc) {
        // Turning on the spot, its mark went much farther than the turn
        // swings it: pushed, or not this robot's mark. No heading in it.
        ++mSamples;
        ++mDoubted;
        restartChord(in, turn);
        return;
    }
    // A rear point moves at atan2(-r w, v) from the heading.
    const double chordDeg = std::atan2(-dy, dx) * kDegPerRad;  // y turned up
    const double headingMid = chordDeg + std::atan2(mModel.markBehindPx * turned, mDrive * travel) * kDegPerRad;
    const double turnedDeg = std::fabs(turned) * kDegPerRad;
    if (mDrive == 0 || turnedDeg <= kMostArcDeg) {
        const double quality = mDrive == 0 ? 1.0 : 1 / (1 + turnedDeg / kStraightDeg);
        takeSample(angleDiffDeg(headingMid, (mFromOdometry + mOdometryAt) / 2), quality);
    }
    restartChord(in, turn);
}

void HeadingEstimate::restartChord(const HeadingInput& in, int turn) {
    mChord = true;
    mFromX = in.markX;
    mFromY = in.markY;
    mFromOdometry = mOdometryAt;
    mDrive = driveOf(in.left, in.right);
    mChordTurn = turn;
}

void HeadingEstimate::takeSample(double sampleDeg, double quality) {
    ++mSamples;
    if (!mKnown) {
        mKnown = true;
        mOffsetDeg = sampleDeg;
        mPending = false;
        mTaken = 1;
        return;
    }
    const double off = angleDiffDeg(sampleDeg, mOffsetDeg);
    if (std::fabs(off) <= kDoubtDeg) {
        // The first few are averaged, then each moves it by kGain.
        const double gain = quality * std::fmax(kGain, 1.0 / (mTaken + 1));
        mOffsetDeg = angleDiffDeg(mOffsetDeg + gain * off, 0);
        mPending = false;
        ++mTaken;
        return;
    }
    ++mDoubted;
    if (mPending && std::fabs(angleDiffDeg(sampleDeg, mPendingDeg)) <= kAgreeDeg) {
        mOffsetDeg = sampleDeg;  // two in a row say so: it was turned
        mPending = false;
        mTaken = 1;
        return;
    }
    mPending = true;
    mPendingDeg = sampleDeg;
}
