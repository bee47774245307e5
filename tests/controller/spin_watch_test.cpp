// The marks' watch through spins and stands, fed made-up tracks: rear marks
// turning on their circles as the simulated robots do (3 rad/s, 15 px from
// the centre), with the tracker's noise, at the tracker's frame rates.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "SpinWatch.h"

namespace {

const double kPi = 3.14159265358979323846;

// One mark's track: where it is at t [ms] after the round's spin command.
struct Track {
    enum Kind { kStands, kTurns, kSlidesInY, kJumps, kTurnsThenStops } kind = kStands;
    double startMs = 60;  // [ms] when a turning mark starts (link and tracker latency)
    double stopMs = 1e9;  // [ms] when a kTurnsThenStops mark stands again
    double phase = 0;     // [rad] where on its circle it starts
    double slide = 0.045;  // [px/ms] how fast a kSlidesInY mark goes (till stopMs)
    double at(double t, double* y) const {
        const double cx = 100, cy = 100, r = 15, omega = 3e-3;  // [px], [rad/ms]
        double angle = phase;
        switch (kind) {
        case kStands:
            break;
        case kTurns:
            angle += t > startMs ? omega * (t - startMs) : 0;
            break;
        case kTurnsThenStops:
            angle += omega * (std::fmin(std::fmax(t, startMs), stopMs) - startMs);
            break;
        case kSlidesInY:  // straight down in the image: y alone changes
            *y = cy + r + slide * (std::fmin(std::fmax(t, startMs), stopMs) - startMs);
            return cx;
        case kJumps:  // another blob takes its id: 20 px away from one frame on
            *y = cy;
            return cx + (t > startMs ? 20 : 0);
        }
        *y = cy + r * std::sin(angle);
        return cx + r * std::cos(angle);
    }
};

// Feeds every mark's track frame by frame at fps with noise [px] (the same
// draws each run), until roundDone(spinning) or boundMs; returns when it
// ended [ms], or -1 for the bound.
double roundEnd(SpinWatch& w, const std::vector<Track>& marks, unsigned int spinning, double fps, double noise,
                double boundMs = 1500) {
    std::mt19937 rng(7);
    std::normal_distribution<double> n(0.0, 1.0);
    w.begin(static_cast<unsigned int>(marks.size()));
    for (double t = 0; t <= boundMs; t += 1000.0 / fps) {
        for (unsigned int i = 0; i < marks.size(); ++i) {
            double y = 0;
            const double x = marks[i].at(t, &y);
            w.report(i, x + noise * n(rng), y + noise * n(rng), t);
        }
        if (w.roundDone(spinning, t)) return t;
    }
    return -1;
}

Track turns(double phase = 0, double startMs = 60) {
    Track t;
    t.kind = Track::kTurns;
    t.phase = phase;
    t.startMs = startMs;
    return t;
}
Track stands() { return Track(); }

// A round ends once each spinning robot's mark swung and every other mark
// stands; it waits its bound while a robot has not shown itself, while a
// mark jumped, and on noise alone. When it ends, the marks that swung are
// exactly the spinning robots'.
TEST(SpinWatch, ARoundEndsOnceEverySpinningMarkSwungAndTheOthersStand) {
    struct Case {
        const char* name;
        std::vector<Track> marks;
        unsigned int spinning;
        double fps, noise;
        bool ends;
    };
    Track jump;
    jump.kind = Track::kJumps;
    jump.startMs = 100;
    Track slides;
    slides.kind = Track::kSlidesInY;
    const std::vector<Case> cases = {
        {"two of four turn, 30 fps, arena-sim's noise", {turns(0), stands(), turns(2.0), stands()}, 2, 30, 0.3, true},
        {"two of four turn, a 15 fps tracker", {turns(1.0), stands(), turns(4.0), stands()}, 2, 15, 0.3, true},
        {"a mark that swings in y alone", {slides, stands()}, 1, 30, 0.3, true},
        {"one robot of two never turns", {turns(0), stands(), stands()}, 2, 30, 0.3, false},
        {"noise alone, a jittery tracker", {stands(), stands(), stands()}, 1, 30, 1.0, false},
        {"a foreign jump while the robot is slow to start", {jump, turns(0, 700)}, 1, 30, 0.3, false},
        {"more marks swing than robots turn", {turns(0), turns(3.0), stands()}, 1, 30, 0.3, false},
        {"no robot turning is no round", {stands(), stands()}, 0, 30, 0.3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpinWatch w;
        const double end = roundEnd(w, c.marks, c.spinning, c.fps, c.noise);
        EXPECT_EQ(end >= 0, c.ends) << "ended at " << end << " ms";
        if (!c.ends) continue;
        // Well before the bound: the swing is 60 degrees of turn, 350 ms.
        EXPECT_LT(end, 900);
        for (unsigned int i = 0; i < c.marks.size(); ++i) {
            EXPECT_EQ(w.swung(i), c.marks[i].kind != Track::kStands) << i << ": swing " << w.swing(i);
        }
    }
}

// A mark on the move that has not swung far (a robot pushed, a mark part
// way through a swing) holds the round till it stands: the round is not
// judged on it half way.
TEST(SpinWatch, AMarkOnTheMoveHoldsTheRoundTillItStands) {
    Track pushed;
    pushed.kind = Track::kSlidesInY;
    pushed.startMs = 0;
    pushed.stopMs = 480;
    pushed.slide = 0.03;  // 14.4 px in all, 3 px per 100 ms
    SpinWatch w;
    const double end = roundEnd(w, {turns(0, 0), pushed}, 1, 30, 0.3);
    // The turning mark swung by about 350 ms; the pushed one stands from
    // 480 ms, and moves less than kStillPx in a window from about 450 ms.
    EXPECT_GT(end, 450);
    EXPECT_LT(end, 900);
    EXPECT_TRUE(w.swung(0));
    EXPECT_FALSE(w.swung(1)) << w.swing(1);
}

// Stillness: a standing mark under noise is still once kStillMs of its
// reports are in; a turning one, a lost one and one seen too briefly are not.
TEST(SpinWatch, StillnessIsJudgedOverAWindowOfReports) {
    struct Case {
        const char* name;
        Track track;
        double fps, untilMs, nowMs;
        bool still;
    };
    Track stopped;
    stopped.kind = Track::kTurnsThenStops;
    stopped.startMs = 0;
    stopped.stopMs = 300;
    const std::vector<Case> cases = {
        {"standing, 30 fps", stands(), 30, 300, 300, true},
        {"standing, 15 fps", stands(), 15, 300, 300, true},
        {"standing, seen for one frame only", stands(), 30, 0, 0, false},
        {"turning, 30 fps", turns(0, 0), 30, 300, 300, false},
        {"turning, 15 fps", turns(0, 0), 15, 300, 300, false},
        {"just stopped: its window still holds the turn", stopped, 30, 310, 310, false},
        {"stopped 200 ms ago", stopped, 30, 500, 500, true},
        {"standing but unreported for 400 ms: lost", stands(), 30, 300, 700, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpinWatch w;
        w.begin(1);
        std::mt19937 rng(3);
        std::normal_distribution<double> n(0.0, 0.3);
        for (double t = 0; t <= c.untilMs; t += 1000.0 / c.fps) {
            double y = 0;
            const double x = c.track.at(t, &y);
            w.report(0, x + n(rng), y + n(rng), t);
        }
        EXPECT_EQ(w.still(0, c.nowMs), c.still);
        EXPECT_EQ(w.allStill(c.nowMs), c.still);
    }
}

// A mark expected (seen just before) but not reported in the phase keeps
// the marks from being taken as still; a mark never seen and not expected
// does not.
TEST(SpinWatch, AnExpectedMarkMustBeSeenStanding) {
    for (const bool expected : {false, true}) {
        SCOPED_TRACE(expected ? "expected" : "not expected");
        SpinWatch w;
        w.begin(2);
        if (expected) w.expect(1);
        for (double t = 0; t <= 200; t += 33) w.report(0, 100, 100, t);
        EXPECT_EQ(w.allStill(200), !expected);
    }
}

// The swing: the farthest from where the mark was first reported, or its
// spread in x or in y. Positions not above 0 are no position.
TEST(SpinWatch, SwingIsTwoDimensional) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> path;
        double swing;
    };
    const std::vector<Case> cases = {
        {"along x", {{100, 240}, {115, 240}}, 15},
        {"along y", {{100, 240}, {100, 260}}, 20},
        {"diagonal: the distance, not either spread", {{100, 100}, {112, 109}}, 15},
        {"out and back: the spread, larger than the farthest", {{110, 100}, {100, 100}, {122, 100}}, 22},
        {"x = 0 is no position", {{0, 240}, {10, 240}, {24, 240}}, 14},
        {"y = 0 is no position", {{100, 0}, {100, 10}, {100, 24}}, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpinWatch w;
        w.begin(1);
        double t = 0;
        for (const auto& p : c.path) w.report(0, p.first, p.second, t += 33);
        EXPECT_DOUBLE_EQ(w.swing(0), c.swing);
        EXPECT_EQ(w.swung(0), c.swing > kSwingPixels);
    }
}

// The circle of a turning mark: measured once it swept about 145 degrees
// and its fit held for 300 ms, near the true 30 px; never before, nor for a
// mark that stalls part way.
TEST(SpinWatch, CircleIsMeasuredOnlyOnceMostOfHalfATurnIsSwept) {
    struct Case {
        const char* name;
        double stopMs, untilMs;
        bool steady;
    };
    // 3 rad/s: 145 degrees take 840 ms, 300 ms more 52 degrees.
    const std::vector<Case> cases = {
        {"a quarter turn", 1e9, 520, false},
        {"120 degrees", 1e9, 700, false},
        {"205 degrees", 1e9, 1200, true},
        {"a whole turn", 1e9, 2100, true},
        {"stalled after a third of a turn", 700, 1400, false},
    };
    for (const double noise : {0.0, 0.3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (noise > 0 ? ", with noise" : ", without noise"));
            Track track;
            track.kind = Track::kTurnsThenStops;
            track.startMs = 0;
            track.stopMs = c.stopMs;
            track.phase = 1.3;
            SpinWatch w;
            w.begin(1);
            std::mt19937 rng(5);
            std::normal_distribution<double> n(0.0, 1.0);
            bool steadyEarly = false;
            for (double t = 0; t <= c.untilMs; t += 1000.0 / 30) {
                double y = 0;
                const double x = track.at(t, &y);
                w.report(0, x + noise * n(rng), y + noise * n(rng), t);
                // Never measured before 120 degrees, at any frame.
                if (t < 700 && w.circleSteady(0)) steadyEarly = true;
            }
            EXPECT_FALSE(steadyEarly);
            EXPECT_EQ(w.circleSteady(0), c.steady) << "fit " << w.fittedDiameter(0) << ", chord " << w.chord(0);
            if (c.steady) {
                EXPECT_NEAR(w.fittedDiameter(0), 30.0, 0.4);
            }
        }
    }
}

}  // namespace
