// How near calibration's measure comes to a robot's true diameter on made-up
// tracks: a rear mark turning at the spin's 3 rad/s on a circle of 30 px,
// from 200 start angles, with the tracker's noise, at 30 and 15 fps. Prints,
// for the circle fitted at the moment calibration ends (SpinWatch's
// circleSteady) and for the spread in x over a 2.5 s spin, the mean and the
// worst error, and when calibration ended.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "SpinWatch.h"

namespace {

struct Errors {
    double sum = 0, worst = 0, endMs = 0;
    int count = 0;
    void add(double e) {
        sum += e;
        worst = std::max(worst, std::abs(e));
        ++count;
    }
};

void run(double fps, double noise) {
    const double diameter = 30, omega = 3e-3, latencyMs = 60;  // [px], [rad/ms], [ms]
    Errors fit, spread;
    int never = 0;
    for (int track = 0; track < 200; ++track) {
        std::mt19937 rng(static_cast<unsigned int>(track));
        std::normal_distribution<double> n(0.0, noise);
        const double phase = 0.37 * track;
        SpinWatch w;
        w.begin(1);
        bool ended = false;
        double xLo = 1e9, xHi = -1e9;
        for (double t = 0; t <= 2500; t += 1000.0 / fps) {
            const double a = phase + omega * std::max(0.0, t - latencyMs);
            const double x = 100 + diameter / 2 * std::cos(a) + n(rng), y = 100 + diameter / 2 * std::sin(a) + n(rng);
            xLo = std::min(xLo, x);
            xHi = std::max(xHi, x);
            w.report(0, x, y, t);
            if (!ended && w.circleSteady(0)) {
                ended = true;
                fit.add(w.fittedDiameter(0) - diameter);
                fit.endMs += t;
            }
        }
        if (!ended) ++never;
        spread.add(xHi - xLo - diameter);
    }
    std::printf("%4.0f fps, noise %.1f px: fitted circle at the end: mean error %+.2f px, worst %.2f px, ended at %.0f ms "
                "on average (%d tracks never); spread in x after 2.5 s: mean %+.2f px, worst %.2f px\n",
                fps, noise, fit.count ? fit.sum / fit.count : 0.0, fit.worst, fit.count ? fit.endMs / fit.count : 0.0,
                never, spread.sum / spread.count, spread.worst);
}

}  // namespace

int main() {
    for (const double fps : {30.0, 15.0}) run(fps, 0.3);
    run(30.0, 1.0);
    return 0;
}
