// The safety filter's pass: every robot's barrier point after the latency,
// neighbours through a uniform grid, each robot's rows (half a pair's
// allowance each, all of it against a lost robot), and its least change.
#include "SafetyFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "CentreGrid.h"
#include "SafetyFilterQp.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
// [cm] Positions beyond this are refused, so the grid's arithmetic stays exact.
const double kPositionLimit = 1e6;
// [cm] The most an obstacle's body is grown (FilterRobot::growCm).
const double kGrowLimit = 1e3;
// [wheel units] An answer with both wheels within this is all but standing.
const int kStandstillUnits = 3;
// Barrier rows one robot has room for before a pass must allocate.
const std::size_t kRowsReserved = 64;
// [wheel units] The least speed of a wedged robot's ways out.
const double kEscapeUnits = 10;

std::string bad(const char* name, double value, const char* wanted) {
    std::ostringstream s;
    s << "safety filter: " << name << " must be " << wanted << " (got " << value << ")";
    return s.str();
}

}  // namespace

std::string checkSafetySettings(const SafetySettings& s) {
    const auto in = [](double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; };
    if (!in(s.safetyCm, 1e-3, 1e3)) return bad("safetyCm", s.safetyCm, "within 0.001..1000 cm");
    if (!in(s.cmPerSecondPerUnit, 1e-6, 1e3)) {
        return bad("cmPerSecondPerUnit", s.cmPerSecondPerUnit, "within 1e-6..1000 cm/s per unit");
    }
    if (!in(s.wheelBaseCm, 1e-3, 1e3)) return bad("wheelBaseCm", s.wheelBaseCm, "within 0.001..1000 cm");
    if (!in(s.periodSeconds, 1e-4, 10)) return bad("periodSeconds", s.periodSeconds, "within 0.0001..10 s");
    if (!in(s.latencySeconds, 0, 10)) return bad("latencySeconds", s.latencySeconds, "within 0..10 s");
    if (s.maxUnits < 1 || s.maxUnits > 100) return bad("maxUnits", s.maxUnits, "within 1..100 wheel units");
    if (!in(s.lookAheadCm, 0, s.wheelBaseCm / 2)) {
        return bad("lookAheadCm", s.lookAheadCm, "within 0 cm..half the wheel base");
    }
    if (!in(s.marginCm, 0, 1e3)) return bad("marginCm", s.marginCm, "within 0..1000 cm");
    if (!in(s.gamma, 1e-3, 1)) return bad("gamma", s.gamma, "within 0.001..1");
    if (!in(s.heldFraction, 1e-3, 1)) return bad("heldFraction", s.heldFraction, "within 0.001..1");
    if (!in(s.yieldTurn, 0, 2)) return bad("yieldTurn", s.yieldTurn, "within 0..2");
    if (s.mostTurnUnits < 1 || s.mostTurnUnits > 200) {
        return bad("mostTurnUnits", s.mostTurnUnits, "within 1..200 wheel units");
    }
    return std::string();
}

// What one pass needs per robot, and the grid, kept from pass to pass.
struct SafetyFilter::Scratch {
    struct Body {
        double cx, cy;      // [cm] measured centre, y up
        double px, py;      // [cm] barrier point: ahead of the centre after the latency, or a lost robot's centre
        double cosT, sinT;  // heading after the latency
        int l0, r0;         // [wheel units] the speed law's command, clamped
        double grow;        // [cm] its body grown by this
        bool valid, lost;
        bool stands;        // the others count on no motion of it (lost, or told to drive and did not)
        bool decided;       // ordered: its command is settled
        double mx, my;      // [cm] ordered, once decided: its point's displacement over the command
    };
    std::vector<Body> bodies;
    std::vector<double> gridX, gridY;  // [cm] the valid bodies' centres, y up; NaN for the rest (left out of the grid)
    CentreGrid grid;
    std::vector<std::size_t> sequence;  // the order robots are decided in
    std::vector<BarrierRow> rows;  // the robot in hand's
    QpScratch qp;

    // The robot in hand's answer to its rows, which its nominal command breaks.
    WheelPair solve(const SafetySettings& s, const AheadMotion& motion, WheelPair nominal);
    // ... before the turn on the spot a stopped robot may make.
    WheelPair keep(const SafetySettings& s, const AheadMotion& motion, WheelPair nominal);
};

SafetyFilter::SafetyFilter(const SafetySettings& settings)
    : mSettings(settings), mError(checkSafetySettings(settings)), mScratch(new Scratch) {
    if (!ok()) return;
    const SafetySettings& s = mSettings;
    radiiFor(s.safetyCm + 2 * s.lookAheadCm + s.marginCm, &mInteractionCm, &mSearchCm);
    // Room for more neighbours than fit round a robot at the defaults
    // (about 35 within the search radius), so passes need not allocate.
    mScratch->rows.reserve(kRowsReserved);
    mScratch->qp.polygon.reserve(kRowsReserved + 4);
    mScratch->qp.clipped.reserve(kRowsReserved + 4);
    mScratch->qp.slack.reserve(kRowsReserved);
}

void SafetyFilter::radiiFor(double barrierCm, double* interactionCm, double* searchCm) const {
    const SafetySettings& s = mSettings;
    const double reach = s.cmPerSecondPerUnit * s.maxUnits * s.periodSeconds;  // [cm] farthest a point moves in a command
    // The least look-ahead distance at which half a pair's allowance,
    // gamma/4 (r^2 - barrier^2), covers the most closing, r * reach.
    const double a = 2 * reach / s.gamma;
    *interactionCm = a + std::sqrt(a * a + barrierCm * barrierCm);
    // Centres may sit a look-ahead from their points and move during the latency.
    *searchCm = *interactionCm + 2 * s.lookAheadCm + 2 * s.cmPerSecondPerUnit * s.maxUnits * s.latencySeconds;
}

bool SafetyFilter::retime(double latencySeconds, double periodSeconds) {
    if (!ok()) return false;
    SafetySettings next = mSettings;
    next.latencySeconds = latencySeconds;
    next.periodSeconds = periodSeconds;
    if (!checkSafetySettings(next).empty()) return false;
    mSettings = next;
    radiiFor(next.safetyCm + 2 * next.lookAheadCm + next.marginCm, &mInteractionCm, &mSearchCm);
    return true;
}

SafetyFilter::~SafetyFilter() = default;

bool SafetyFilter::filter(const std::vector<FilterRobot>& robots, std::vector<FilterCommand>& out) {
    out.resize(robots.size());
    return filter(robots.data(), robots.size(), out.data());
}

bool SafetyFilter::filter(const FilterRobot* robots, std::size_t count, FilterCommand* out) {
    if (!ok()) {
        for (std::size_t i = 0; i < count; ++i) out[i] = FilterCommand{0, 0, false, true, kInf};
        return false;
    }
    const SafetySettings& s = mSettings;
    const DriveModel drive{s.cmPerSecondPerUnit, s.wheelBaseCm, s.lookAheadCm};
    const int m = s.maxUnits;
    const double barrier = s.safetyCm + 2 * s.lookAheadCm + s.marginCm;
    const double reach = s.cmPerSecondPerUnit * m * s.periodSeconds;
    Scratch& w = *mScratch;

    // Poses: y turned up; controlled robots driven through the latency.
    w.bodies.resize(count);
    w.gridX.assign(count, std::numeric_limits<double>::quiet_NaN());
    w.gridY.assign(count, std::numeric_limits<double>::quiet_NaN());
    bool anyValid = false;
    double mostGrow = 0;  // [cm] of the valid bodies
    for (std::size_t i = 0; i < count; ++i) {
        const FilterRobot& in = robots[i];
        Scratch::Body& b = w.bodies[i];
        b.lost = in.lost;
        b.stands = in.lost || in.stands;
        b.grow = std::clamp(in.growCm, 0.0, kGrowLimit);
        // A lost robot stands as an obstacle without a heading.
        b.valid = std::isfinite(in.x) && std::isfinite(in.y) && std::fabs(in.x) <= kPositionLimit &&
                  std::fabs(in.y) <= kPositionLimit && !std::isnan(in.growCm) &&
                  (in.lost || (std::isfinite(in.headingRad) && std::fabs(in.headingRad) <= kPositionLimit));
        b.l0 = std::clamp(in.leftIn, -m, m);
        b.r0 = std::clamp(in.rightIn, -m, m);
        out[i] = FilterCommand{b.l0, b.r0, false, !b.valid, kInf};
        b.decided = false;
        b.mx = b.my = 0;
        if (!b.valid) {
            // Nowhere to stand as an obstacle; a controlled one is stopped.
            if (!b.lost) out[i].left = out[i].right = 0;
            continue;
        }
        b.cx = in.x;
        b.cy = -in.y;
        w.gridX[i] = b.cx;
        w.gridY[i] = b.cy;
        anyValid = true;
        mostGrow = std::max(mostGrow, b.grow);
        if (b.lost) {
            b.px = b.cx;
            b.py = b.cy;
            b.cosT = 1;
            b.sinT = 0;
            continue;
        }
        double x = b.cx, y = b.cy, theta = in.headingRad;
        driveArc(drive, std::clamp(in.leftNow, -m, m), std::clamp(in.rightNow, -m, m), s.latencySeconds, x, y, theta);
        b.cosT = std::cos(theta);
        b.sinT = std::sin(theta);
        b.px = x + s.lookAheadCm * b.cosT;
        b.py = y + s.lookAheadCm * b.sinT;
    }
    if (!anyValid) return true;  // no robot with a position
    // The grid over the measured centres: cells at least the search radius
    // of the most grown pair.
    w.grid.build(w.gridX.data(), w.gridY.data(), count, mSearchCm + 2 * mostGrow);

    w.sequence.resize(count);
    for (std::size_t i = 0; i < count; ++i) w.sequence[i] = i;
    if (s.ordered) {
        // By rank, then index: a stable order without the buffer a stable sort takes each pass.
        std::sort(w.sequence.begin(), w.sequence.end(), [&](std::size_t a, std::size_t b) {
            return robots[a].rank < robots[b].rank || (robots[a].rank == robots[b].rank && a < b);
        });
    }
    const double search2 = mSearchCm * mSearchCm;
    for (std::size_t step = 0; step < count; ++step) {
        const std::size_t i = w.sequence[step];
        Scratch::Body& bi = w.bodies[i];
        if (!bi.valid) continue;
        // Once settled, what its command does to its point: the robots decided
        // after it count on that (ordered).
        struct Settle {
            Scratch::Body& body;
            const FilterCommand& command;
            const DriveModel& drive;
            double period;
            ~Settle() {
                if (body.stands) return;  // the others count on none of its motion
                const AheadMotion m{drive, body.cosT, body.sinT, period};
                m.exact(command.left, command.right, body.mx, body.my);
                body.decided = true;
            }
        } settle{bi, out[i], drive, s.periodSeconds};
        // Neighbours: the 3 x 3 cells round its own hold every centre within the search radius.
        w.rows.clear();
        double nearest2 = kInf;
        w.grid.forEachNear(bi.cx, bi.cy, [&](std::size_t j) {
            if (j == i) return;
            const Scratch::Body& bj = w.bodies[j];
            const double cdx = bi.cx - bj.cx, cdy = bi.cy - bj.cy;
            const double c2 = cdx * cdx + cdy * cdy;
            const double grown = bi.grow + bj.grow;  // [cm] the pair's barrier widened by
            if (grown == 0 ? c2 > search2 : c2 > (mSearchCm + grown) * (mSearchCm + grown)) return;
            if (c2 <= search2) nearest2 = std::min(nearest2, c2);
            if (bi.lost) return;
            // d from the neighbour's point to this one's; h > 0 outside the barrier.
            const double dx = bi.px - bj.px, dy = bi.py - bj.py;
            const double d2 = dx * dx + dy * dy;
            const double pair = barrier + grown;
            const double h = d2 - pair * pair;
            // Its share of the allowance: all of it against a robot that
            // stands; ordered, all of it less the approach the
            // neighbour's settled motion makes; else half (a quarter of h
            // for the point's own product with d).
            const double rhs = bj.stands    ? -s.gamma * h * 0.5
                               : bj.decided ? -s.gamma * h * 0.5 + (dx * bj.mx + dy * bj.my)
                                            : -s.gamma * h * 0.25;
            // No command moves the point farther than reach: such a row cannot bind.
            if (rhs <= -std::sqrt(d2) * reach) return;
            w.rows.push_back(BarrierRow{dx, dy, rhs, 0, 0});
        });
        out[i].nearestCm = std::sqrt(nearest2);
        if (bi.lost || w.rows.empty()) continue;

        const AheadMotion motion{drive, bi.cosT, bi.sinT, s.periodSeconds};
        const WheelPair nominal{bi.l0, bi.r0};
        if (rowsHold(motion, w.rows.data(), w.rows.size(), nominal, false)) continue;  // bit-for-bit the speed law's
        double aLx, aLy, aRx, aRy;
        motion.linear(aLx, aLy, aRx, aRy);
        for (BarrierRow& row : w.rows) {
            row.gL = row.dx * aLx + row.dy * aLy;
            row.gR = row.dx * aRx + row.dy * aRy;
        }
        const WheelPair kept = w.solve(s, motion, nominal);
        out[i].left = kept.left;
        out[i].right = kept.right;
        const double forwardIn = (nominal.left + nominal.right) / 2.0;
        const double forwardOut = (kept.left + kept.right) / 2.0;
        const bool stopped = kept.left == 0 && kept.right == 0 && (nominal.left != 0 || nominal.right != 0);
        const bool cut = std::fabs(forwardIn) > 0 && forwardOut * (forwardIn > 0 ? 1 : -1) <
                                                         (1 - s.heldFraction) * std::fabs(forwardIn);
        out[i].held = stopped || cut;
    }
    return true;
}

WheelPair SafetyFilter::Scratch::solve(const SafetySettings& s, const AheadMotion& motion, WheelPair nominal) {
    const WheelPair kept = keep(s, motion, nominal);
    if (kept.left != 0 || kept.right != 0 || !s.turnWhenStopped) return kept;
    // Stopped, it may still turn on the spot as asked: its centre stays where
    // it is, only the point ahead swings round it (by at most twice the
    // look-ahead, which the barrier allows for).
    const int turn = (nominal.right - nominal.left) / 2;
    return WheelPair{-turn, turn};
}

WheelPair SafetyFilter::Scratch::keep(const SafetySettings& s, const AheadMotion& motion, WheelPair nominal) {
    // Backwards only where the speed law itself asked for it, and no faster
    // a turn than it asked for.
    const bool forward = s.forwardOnly && nominal.left + nominal.right >= 0;
    const int mostTurn = std::abs(nominal.right - nominal.left) <= s.mostTurnUnits ? s.mostTurnUnits : 200;
    const auto answer = [&](double left, double right, bool capped, WheelPair& out) {
        return leastChange(motion, rows.data(), rows.size(), left, right, s.maxUnits, capped, qp, out, forward,
                           mostTurn);
    };
    // The full rows first. When no command passes them, standing still does
    // unless a pair is already inside the barrier; then only "no closer" is
    // asked of every pair, which standing still always passes.
    const bool inside = std::any_of(rows.begin(), rows.end(), [](const BarrierRow& r) { return r.rhs > 0; });
    bool capped = false;
    WheelPair kept{0, 0};
    if (!answer(nominal.left, nominal.right, false, kept)) {
        capped = inside;
        if (!capped || !answer(nominal.left, nominal.right, true, kept)) kept = WheelPair{0, 0};
    }
    const double forwardIn = (nominal.left + nominal.right) / 2.0;
    if (s.yieldTurn <= 0 || forwardIn <= 0) return kept;

    // Yield to the right. A robot whose forward speed was cut by a share of
    // it aims, in that share, for a right turn instead of the speed law's
    // turn: two robots nose to nose (or four in a cross) all veer right and
    // pass each other, and a robot held by a standing one goes round it.
    // Every aim meets the same rows, so the rule cannot break the barrier.
    const double forwardCut = forwardIn - (kept.left + kept.right) / 2.0;
    if (forwardCut > 0) {
        const double share = std::min(1.0, forwardCut / forwardIn);
        const double turnIn = (nominal.right - nominal.left) / 2.0;  // [units] + to the left
        const double turn = (1 - share) * turnIn - share * s.yieldTurn * forwardIn;
        WheelPair turned;
        if (answer(forwardIn - turn, forwardIn + turn, capped, turned)) kept = turned;
    }
    // Wedged (all but standing): turn right on the spot, else back away
    // turning right, else straight back; the first that moves more wins.
    const auto size = [](WheelPair w) { return std::max(std::abs(w.left), std::abs(w.right)); };
    if (size(kept) <= kStandstillUnits) {
        const double speed = std::max(kEscapeUnits, forwardIn / 2);
        const double aims[3][2] = {{speed, -speed}, {speed / 4, -speed}, {-speed / 2, -speed / 2}};
        for (const auto& aim : aims) {
            WheelPair moved;
            if (answer(aim[0], aim[1], capped, moved) && size(moved) > size(kept)) {
                kept = moved;
                break;
            }
        }
    }
    return kept;
}
