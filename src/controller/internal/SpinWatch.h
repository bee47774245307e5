// Marks watched while robots spin or stand: how far each swung, whether it
// stands still, and the widest chord a turning mark has swept. A SpinWatch is
// fed reports and asked; it neither reads the tracker nor keeps time, so the
// identification rounds and the calibration decide by it and tests give it
// made-up tracks. A ReportFeed hands it the particle table's reports.
#ifndef CONTROLLER_SPIN_WATCH_H
#define CONTROLLER_SPIN_WATCH_H

#include <vector>

#include "MySwisTrackClient.h"
#include "PlatformTypes.h"

// [px] A mark that swings more than this while its robot spins is that
// robot's: a rear mark half a diameter (15 px) behind the centre moves so
// far after a 60 degree turn; the tracker's noise (0.3 px) nowhere near.
const double kSwingPixels = 15.0;
// [px] Reports spread no wider than this over kStillMs are a mark standing:
// the tracker's noise stays within it, a mark turning at the spin's 3 rad/s
// goes about 4.5 px in that time.
const double kStillPx = 2.0;
// [ms] How long a mark's reports must be watched to call it still: three
// frames at 30 fps, two at 15 fps (then three reports span 133 ms).
const double kStillMs = 100.0;
// Reports a stillness judgement needs at least.
const unsigned int kStillReports = 3;
// [ms] A mark unreported for longer is lost: it is not taken as standing.
const double kLostMs = 250.0;
// A circle fitted to a turning mark's positions is taken once the mark has
// swept this share of its diameter as a chord (a 145 degree arc) ...
const double kSweptShare = 0.95;
// ... and the fitted diameter has changed by no more than kSteadyFitPx [px]
// over the last kSteadyFitMs [ms] of reports: at the tracker's 0.3 px of
// noise, within 0.4 px of the truth at 30 fps and 0.7 px at 15 fps (the
// worst of 200 tracks, bench/spin_fit_bench).
const double kSteadyFitPx = 0.2;
const double kSteadyFitMs = 300.0;
// [px] A mark that moves farther between two of its reports jumped: no
// turning mark does (3 px a frame at 15 fps); an id passed to another blob,
// or a mark lost and found elsewhere, does.
const double kJumpPx = kSwingPixels / 2;

class SpinWatch {
public:
    // A new phase over marks 0..marks-1: nothing of an earlier phase counts.
    void begin(unsigned int marks);
    // Mark i must be seen standing before the marks are all still (a mark
    // seen just before the phase: a phase without its reports proves nothing).
    void expect(unsigned int i);
    // A new report of mark i at (x, y) [px], at tMs [ms]. A position not
    // above 0 in x or y is no position (no report).
    void report(unsigned int i, double x, double y, double tMs);

    // Whether mark i was reported in this phase.
    bool seen(unsigned int i) const;
    // [px] How far mark i swung in this phase: the farthest it went from
    // where it was first reported, or its positions' spread in x or in y,
    // whichever is largest (0 for a mark not seen).
    double swing(unsigned int i) const;
    bool swung(unsigned int i) const { return swing(i) > kSwingPixels; }
    // Mark i's reports over the last kStillMs (at least kStillReports of
    // them) lie within kStillPx of each other, and the last is no older
    // than kLostMs at nowMs.
    bool still(unsigned int i, double nowMs) const;
    // Whether mark i jumped (kJumpPx) in this phase.
    bool jumped(unsigned int i) const;
    // A round with `spinning` robots turning may end: exactly that many
    // marks swung (one more is a foreign swing, one fewer a robot not yet
    // or never seen turning), no mark jumped (a jump may stand in for a
    // robot that is slow to start), and every other mark seen or expected
    // stands still, so none is part way through a swing.
    bool roundDone(unsigned int spinning, double nowMs) const;
    // Every mark seen or expected in this phase stands still.
    bool allStill(double nowMs) const;

    // [px] The widest distance between two of mark i's positions in this
    // phase: its circle's diameter once it has swept half a turn, and a few
    // tenths of a pixel more for the tracker's noise.
    double chord(unsigned int i) const;
    // [px] The diameter of the circle fitted to mark i's positions (least
    // squares of x^2 + y^2 + D x + E y + F), 0 while there is none.
    double fittedDiameter(unsigned int i) const;
    // Mark i's circle is measured: it swept kSweptShare of the fitted
    // diameter as a chord, and the fit is steady (kSteadyFitPx over
    // kSteadyFitMs). A mark that stalls part way, or stands, never is.
    bool circleSteady(unsigned int i) const;
    // [px] Mark i's positions' spread in x and in y, for the operator.
    double spreadX(unsigned int i) const;
    double spreadY(unsigned int i) const;

private:
    struct Point {
        double x, y, t;
    };
    struct Mark {
        std::vector<Point> points;  // this phase's reports, in order
        bool expected = false;
        bool jumped = false;
        double xLo = 0, xHi = 0, yLo = 0, yHi = 0;
        double farthest = 0;  // [px] from the first report
        double chord = 0;     // [px]
        // The fit's sums, of positions taken from the first report [px]:
        // x, y, xx, yy, xy, xz, yz, z with z = xx + yy, and their count.
        double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, sxz = 0, syz = 0, sz = 0;
        double count = 0;
        std::vector<double> fits;  // the fitted diameter after each report [px]
    };
    static double fit(const Mark& m);
    std::vector<Mark> mMarks;
};

// Hands a SpinWatch the particle table's new reports of marks 0..marks-1
// (slots): a mark whose report time or frame moved on since the last look.
class ReportFeed {
public:
    explicit ReportFeed(unsigned int marks);
    // The new reports to watch; true when a frame ended since the last
    // call: only then is every mark of a frame in (a read may end part way
    // through one), and only then may the marks be judged.
    bool feed(SpinWatch& watch);
    // The marks reported within kLostMs before now [ticks]: the watch's
    // phase must see them.
    void expectLive(SpinWatch& watch, ULONGLONG now) const;
    static double ticksToMs(ULONGLONG ticks) { return static_cast<double>(ticks) / 1e4; }

private:
    unsigned int mMarks;
    ULONGLONG mAt[kMaxParticles] = {};
    unsigned long mFrame[kMaxParticles] = {};
    unsigned long mFramesEnded = 0;
};

#endif
