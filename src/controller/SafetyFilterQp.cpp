// One robot's share of the safety filter: its arc over a command and the
// least change of its wheel speeds, a two-variable quadratic programme solved
// exactly on the polygon its rows leave of the wheel-speed square.
#include "SafetyFilterQp.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Attempts of tightening the rows the rounded answer breaks on its arc.
const int kAttempts = 4;
// [cm^2] Slack above rounding, so a row met exactly by the model is met in
// floating point too.
const double kTinySlack = 1e-9;

// sin(phi) / phi and (1 - cos(phi)) / phi, with their series near 0.
void arcFactors(double phi, double& s, double& c) {
    if (std::fabs(phi) < 1e-4) {
        const double p2 = phi * phi;
        s = 1 - p2 / 6;
        c = phi / 2 - phi * p2 / 24;
    } else {
        s = std::sin(phi) / phi;
        c = (1 - std::cos(phi)) / phi;
    }
}

// Cuts the convex polygon in to the half-plane gL * l + gR * r >= b.
void clip(const std::vector<QpScratch::Vertex>& in, double gL, double gR, double b,
          std::vector<QpScratch::Vertex>& out) {
    out.clear();
    const std::size_t n = in.size();
    for (std::size_t k = 0; k < n; ++k) {
        const QpScratch::Vertex& p = in[k];
        const QpScratch::Vertex& q = in[(k + 1) % n];
        const double sp = gL * p.l + gR * p.r - b;
        const double sq = gL * q.l + gR * q.r - b;
        if (sp >= 0) out.push_back(p);
        if ((sp >= 0) != (sq >= 0)) {
            const double t = sp / (sp - sq);
            out.push_back({p.l + (q.l - p.l) * t, p.r + (q.r - p.r) * t});
        }
    }
}

// The point of segment p-q nearest (tl, tr), and its squared distance.
double nearestOnSegment(const QpScratch::Vertex& p, const QpScratch::Vertex& q, double tl, double tr,
                        QpScratch::Vertex& at) {
    const double el = q.l - p.l, er = q.r - p.r;
    const double len2 = el * el + er * er;
    double t = len2 > 0 ? ((tl - p.l) * el + (tr - p.r) * er) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    at = {p.l + el * t, p.r + er * t};
    const double dl = at.l - tl, dr = at.r - tr;
    return dl * dl + dr * dr;
}

}  // namespace

void driveArc(const DriveModel& drive, double l, double r, double seconds, double& x, double& y, double& theta) {
    const double v = drive.unitSpeed * (l + r) / 2;             // [cm/s]
    const double w = drive.unitSpeed * (r - l) / drive.wheelBase;  // [rad/s]
    const double phi = w * seconds;
    double s, c;
    arcFactors(phi, s, c);
    const double ct = std::cos(theta), st = std::sin(theta);
    x += v * seconds * (ct * s - st * c);
    y += v * seconds * (st * s + ct * c);
    theta += phi;
}

void AheadMotion::exact(double l, double r, double& dx, double& dy) const {
    const double v = drive.unitSpeed * (l + r) / 2;
    const double w = drive.unitSpeed * (r - l) / drive.wheelBase;
    const double phi = w * period;
    double s, c;
    arcFactors(phi, s, c);
    const double cp = std::cos(phi), sp = std::sin(phi);
    // The centre's arc, then the point ahead turning with the heading.
    dx = v * period * (cosT * s - sinT * c) + drive.lookAhead * (cosT * (cp - 1) - sinT * sp);
    dy = v * period * (sinT * s + cosT * c) + drive.lookAhead * (sinT * (cp - 1) + cosT * sp);
}

void AheadMotion::linear(double& aLx, double& aLy, double& aRx, double& aRy) const {
    // displacement = period * (v * e + lookAhead * w * e_perp), e = (cos, sin), e_perp = (-sin, cos)
    const double k = drive.unitSpeed * period;
    const double side = drive.lookAhead / drive.wheelBase;
    aLx = k * (cosT / 2 + side * sinT);
    aLy = k * (sinT / 2 - side * cosT);
    aRx = k * (cosT / 2 - side * sinT);
    aRy = k * (sinT / 2 + side * cosT);
}

bool rowsHold(const AheadMotion& motion, const BarrierRow* rows, std::size_t count, WheelPair w, bool capAtZero) {
    double px, py;
    motion.exact(w.left, w.right, px, py);
    for (std::size_t k = 0; k < count; ++k) {
        const double rhs = capAtZero ? std::min(rows[k].rhs, 0.0) : rows[k].rhs;
        if (rows[k].dx * px + rows[k].dy * py < rhs) return false;
    }
    return true;
}

bool leastChange(const AheadMotion& motion, const BarrierRow* rows, std::size_t count, double targetL,
                 double targetR, int maxUnits, bool capAtZero, QpScratch& scratch, WheelPair& out, bool forwardOnly,
                 int mostTurn) {
    const double m = maxUnits;
    std::vector<double>& slack = scratch.slack;
    slack.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        // Rounding moves each wheel by at most half a unit.
        slack[k] = 0.5 * (std::fabs(rows[k].gL) + std::fabs(rows[k].gR)) + kTinySlack;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::vector<QpScratch::Vertex>& poly = scratch.polygon;
        poly.assign({{-m, -m}, {m, -m}, {m, m}, {-m, m}});
        bool inside = std::fabs(targetL) <= m && std::fabs(targetR) <= m;
        // Integer bounds on l + r and r - l: the integers round an answer
        // that keeps them are sifted below (no slack).
        if (forwardOnly) {
            inside = inside && targetL + targetR >= 0;
            clip(poly, 1, 1, 0, scratch.clipped);
            std::swap(poly, scratch.clipped);
        }
        if (mostTurn < 2 * maxUnits) {
            inside = inside && std::fabs(targetR - targetL) <= mostTurn;
            clip(poly, -1, 1, -mostTurn, scratch.clipped);
            std::swap(poly, scratch.clipped);
            clip(poly, 1, -1, -mostTurn, scratch.clipped);
            std::swap(poly, scratch.clipped);
        }
        for (std::size_t k = 0; k < count && !poly.empty(); ++k) {
            const double rhs = (capAtZero ? std::min(rows[k].rhs, 0.0) : rows[k].rhs) + slack[k];
            inside = inside && rows[k].gL * targetL + rows[k].gR * targetR >= rhs;
            clip(poly, rows[k].gL, rows[k].gR, rhs, scratch.clipped);
            std::swap(poly, scratch.clipped);
        }
        if (poly.empty()) return false;
        QpScratch::Vertex best{targetL, targetR};
        if (!inside) {
            double bestDist = HUGE_VAL;
            for (std::size_t k = 0; k < poly.size(); ++k) {
                QpScratch::Vertex at;
                const double d = nearestOnSegment(poly[k], poly[(k + 1) % poly.size()], targetL, targetR, at);
                if (d < bestDist) {
                    bestDist = d;
                    best = at;
                }
            }
        }
        // The integer speeds round the model's answer, nearest the target
        // first, checked on their exact arcs.
        // An answer that is no number (rows of a position gone wrong) is none.
        if (!std::isfinite(best.l) || !std::isfinite(best.r)) return false;
        const long lo = -static_cast<long>(maxUnits), hi = static_cast<long>(maxUnits);
        const long l0 = static_cast<long>(std::floor(best.l)), r0 = static_cast<long>(std::floor(best.r));
        // At most 4 x 4 of them, sorted by distance (then left, then right)
        // so that the first whose arc holds is the answer.
        struct Candidate {
            double dist;
            WheelPair w;
        };
        Candidate candidates[16];
        int n = 0;
        for (long l = std::max(lo, l0 - 1); l <= std::min(hi, l0 + 2); ++l) {
            for (long r = std::max(lo, r0 - 1); r <= std::min(hi, r0 + 2); ++r) {
                if ((forwardOnly && l + r < 0) || std::labs(r - l) > mostTurn) continue;  // the bounds above
                const double dl = static_cast<double>(l) - targetL, dr = static_cast<double>(r) - targetR;
                Candidate c{dl * dl + dr * dr, {static_cast<int>(l), static_cast<int>(r)}};
                int k = n++;
                for (; k > 0 && c.dist < candidates[k - 1].dist; --k) candidates[k] = candidates[k - 1];
                candidates[k] = c;
            }
        }
        for (int k = 0; k < n; ++k) {
            if (rowsHold(motion, rows, count, candidates[k].w, capAtZero)) {
                out = candidates[k].w;
                return true;
            }
        }
        // Tighten the rows the rounded answer breaks on its arc, by at least
        // half a wheel unit's worth, and solve again.
        const WheelPair rounded{static_cast<int>(std::clamp(std::lround(best.l), lo, hi)),
                                static_cast<int>(std::clamp(std::lround(best.r), lo, hi))};
        double px, py;
        motion.exact(rounded.left, rounded.right, px, py);
        for (std::size_t k = 0; k < count; ++k) {
            const double rhs = capAtZero ? std::min(rows[k].rhs, 0.0) : rows[k].rhs;
            const double shortfall = rhs - (rows[k].dx * px + rows[k].dy * py);
            if (shortfall > 0) {
                slack[k] += std::max(1.5 * shortfall, 0.5 * (std::fabs(rows[k].gL) + std::fabs(rows[k].gR)));
            }
        }
    }
    return false;
}
