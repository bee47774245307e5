// Marks watched through spins and stands: swings, stillness, chords.
#include "SpinWatch.h"

#include <algorithm>
#include <cmath>

#include "RobotTable.h"

namespace {
// Reports kept per mark and phase: 2.5 s at 120 fps. Past it the newest
// report takes the last place, so a flooding tracker costs no more.
const std::size_t kMostPoints = 300;
}  // namespace

void SpinWatch::begin(unsigned int marks) {
    mMarks.assign(marks, Mark());
    for (Mark& m : mMarks) m.points.reserve(64);
}

void SpinWatch::expect(unsigned int i) {
    if (i < mMarks.size()) mMarks[i].expected = true;
}

void SpinWatch::report(unsigned int i, double x, double y, double tMs) {
    if (i >= mMarks.size() || !(x > 0) || !(y > 0) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(tMs)) {
        return;
    }
    Mark& m = mMarks[i];
    if (m.points.empty()) {
        m.xLo = m.xHi = x;
        m.yLo = m.yHi = y;
    }
    m.xLo = std::min(m.xLo, x);
    m.xHi = std::max(m.xHi, x);
    m.yLo = std::min(m.yLo, y);
    m.yHi = std::max(m.yHi, y);
    if (!m.points.empty()) {
        m.farthest = std::max(m.farthest, std::hypot(x - m.points[0].x, y - m.points[0].y));
        m.jumped = m.jumped || std::hypot(x - m.points.back().x, y - m.points.back().y) > kJumpPx;
    }
    for (const Point& p : m.points) m.chord = std::max(m.chord, std::hypot(x - p.x, y - p.y));
    if (m.points.size() < kMostPoints) {
        m.points.push_back(Point{x, y, tMs});
    } else {
        m.points.back() = Point{x, y, tMs};
    }
    const double u = x - m.points[0].x, v = y - m.points[0].y, z = u * u + v * v;
    m.sx += u;
    m.sy += v;
    m.sxx += u * u;
    m.syy += v * v;
    m.sxy += u * v;
    m.sxz += u * z;
    m.syz += v * z;
    m.sz += z;
    m.count += 1;
    if (m.fits.size() < kMostPoints) {
        m.fits.push_back(fit(m));
    } else {
        m.fits.back() = fit(m);
    }
}

bool SpinWatch::seen(unsigned int i) const { return i < mMarks.size() && !mMarks[i].points.empty(); }

double SpinWatch::swing(unsigned int i) const {
    if (!seen(i)) return 0.0;
    const Mark& m = mMarks[i];
    return std::max({m.farthest, m.xHi - m.xLo, m.yHi - m.yLo});
}

bool SpinWatch::still(unsigned int i, double nowMs) const {
    if (!seen(i)) return false;
    const std::vector<Point>& p = mMarks[i].points;
    const Point& last = p.back();
    if (nowMs - last.t > kLostMs) return false;
    // Back from the newest report to the first one kStillMs older: every
    // report of the window within kStillPx of every other.
    std::size_t from = p.size();
    bool covered = false;
    while (from > 0) {
        --from;
        if (last.t - p[from].t >= kStillMs) {
            covered = true;
            break;
        }
    }
    if (!covered || p.size() - from < kStillReports) return false;
    for (std::size_t a = from; a < p.size(); ++a) {
        for (std::size_t b = a + 1; b < p.size(); ++b) {
            if (std::hypot(p[a].x - p[b].x, p[a].y - p[b].y) > kStillPx) return false;
        }
    }
    return true;
}

bool SpinWatch::jumped(unsigned int i) const { return seen(i) && mMarks[i].jumped; }

bool SpinWatch::roundDone(unsigned int spinning, double nowMs) const {
    unsigned int swinging = 0;
    for (unsigned int i = 0; i < mMarks.size(); ++i) {
        if (jumped(i)) return false;
        if (swung(i)) {
            ++swinging;
        } else if ((seen(i) || mMarks[i].expected) && !still(i, nowMs)) {
            return false;
        }
    }
    return spinning > 0 && swinging == spinning;
}

bool SpinWatch::allStill(double nowMs) const {
    for (unsigned int i = 0; i < mMarks.size(); ++i) {
        if ((seen(i) || mMarks[i].expected) && !still(i, nowMs)) return false;
    }
    return true;
}

double SpinWatch::chord(unsigned int i) const { return seen(i) ? mMarks[i].chord : 0.0; }

double SpinWatch::fit(const Mark& m) {
    // The normal equations of the least squares in D, E, F, by Cramer's rule.
    const double a11 = m.sxx, a12 = m.sxy, a13 = m.sx, a22 = m.syy, a23 = m.sy, a33 = m.count;
    const double b1 = -m.sxz, b2 = -m.syz, b3 = -m.sz;
    const double det = a11 * (a22 * a33 - a23 * a23) - a12 * (a12 * a33 - a23 * a13) + a13 * (a12 * a23 - a22 * a13);
    // Points on a line, or too few: no circle. The scale of det is that of
    // the spread to the fourth power times the count squared.
    const double spread = m.sxx + m.syy;
    if (m.count < 3 || !(std::abs(det) > 1e-9 * spread * spread * m.count)) return 0.0;
    const double d = (b1 * (a22 * a33 - a23 * a23) - a12 * (b2 * a33 - a23 * b3) + a13 * (b2 * a23 - a22 * b3)) / det;
    const double e = (a11 * (b2 * a33 - a23 * b3) - b1 * (a12 * a33 - a23 * a13) + a13 * (a12 * b3 - b2 * a13)) / det;
    const double f = (a11 * (a22 * b3 - b2 * a23) - a12 * (a12 * b3 - b2 * a13) + b1 * (a12 * a23 - a22 * a13)) / det;
    const double r2 = (d * d + e * e) / 4 - f;
    return r2 > 0 && std::isfinite(r2) ? 2 * std::sqrt(r2) : 0.0;
}

double SpinWatch::fittedDiameter(unsigned int i) const {
    return seen(i) ? mMarks[i].fits.back() : 0.0;
}

bool SpinWatch::circleSteady(unsigned int i) const {
    if (!seen(i)) return false;
    const Mark& m = mMarks[i];
    const double now = m.fits.back();
    if (!(now > 0) || m.chord < kSweptShare * now) return false;
    // Back to the first report kSteadyFitMs older: every fit since within
    // kSteadyFitPx of the newest.
    const double last = m.points.back().t;
    for (std::size_t k = m.points.size(); k > 0; --k) {
        if (!(std::abs(m.fits[k - 1] - now) <= kSteadyFitPx)) return false;
        if (last - m.points[k - 1].t >= kSteadyFitMs) return true;
    }
    return false;
}

double SpinWatch::spreadX(unsigned int i) const { return seen(i) ? mMarks[i].xHi - mMarks[i].xLo : 0.0; }
double SpinWatch::spreadY(unsigned int i) const { return seen(i) ? mMarks[i].yHi - mMarks[i].yLo : 0.0; }

ReportFeed::ReportFeed(unsigned int marks) : mMarks(marks < kMaxParticles ? marks : kMaxParticles) {
    for (unsigned int i = 0; i < mMarks; ++i) {
        mAt[i] = swistrackClient.lastReportTime64[i];
        mFrame[i] = swistrackClient.lastReportFrame[i];
    }
    mFramesEnded = swistrackClient.framesEnded;
}

bool ReportFeed::feed(SpinWatch& watch) {
    for (unsigned int i = 0; i < mMarks; ++i) {
        const ULONGLONG at = swistrackClient.lastReportTime64[i];
        const unsigned long frame = swistrackClient.lastReportFrame[i];
        if (at == mAt[i] && frame == mFrame[i]) continue;
        mAt[i] = at;
        mFrame[i] = frame;
        watch.report(i, swistrackClient.xPos[i], swistrackClient.yPos[i], ticksToMs(at));
    }
    const bool ended = swistrackClient.framesEnded != mFramesEnded;
    mFramesEnded = swistrackClient.framesEnded;
    return ended;
}

void ReportFeed::expectLive(SpinWatch& watch, ULONGLONG now) const {
    for (unsigned int i = 0; i < mMarks; ++i) {
        if (mAt[i] != 0 && mAt[i] <= now && ticksToMs(now - mAt[i]) <= kLostMs) watch.expect(i);
    }
}
