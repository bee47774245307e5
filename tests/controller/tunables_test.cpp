// The scale's pixel forms of the tunables, for the scales calibration can
// measure, and the tunables back for each test.
#include <gtest/gtest.h>

#include "Tunables.h"

namespace {

struct ScaleCase {
    const char* name;
    Tunables tunables;
    double pixelToCm, robotDiamPixels;  // [cm/px], [px] as measured
    bool keptApart;
    double lowPx, highPx, speedFactor, arrivalPx;
};

Tunables slowBand() {
    Tunables t;
    t.lowSpeedThrCm = 10;   // 50 px at 0.2 cm/px
    t.highSpeedThrCm = 40;  // 200 px
    t.maxSpeed = 60;        // 40 units over 150 px
    t.targetDistThrPx = 30;
    return t;
}

TEST(Tunables, TheScaleHoldsThePixelFormsOfTheCentimetres) {
    const Tunables builtIn;
    const ScaleCase cases[] = {
        {"the simulated table", builtIn, 0.15, 30, false, 0, 2000.0 / 3, 0.045, 55},
        {"the same, kept apart", builtIn, 0.15, 30, true, 0, 2000.0 / 3, 0.045, 18},
        {"a higher camera", builtIn, 0.5, 9, false, 0, 200, 0.15, 55},
        {"a lower camera, kept apart", builtIn, 0.1, 45, true, 0, 1000, 0.03, 27},
        {"other tunables", slowBand(), 0.2, 22.5, false, 50, 200, 40.0 / 150, 30},
        {"other tunables, kept apart", slowBand(), 0.2, 22.5, true, 50, 200, 40.0 / 150, 13.5},
        {"no scale measured", builtIn, 0, 0, true, 0, 0, 0, 55},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Tunables before = c.tunables;
        const Scale s = deriveScale(c.tunables, c.pixelToCm, c.robotDiamPixels, c.keptApart);
        EXPECT_DOUBLE_EQ(s.pixelToCm, c.pixelToCm);
        EXPECT_DOUBLE_EQ(s.robotDiamPixels, c.robotDiamPixels);
        EXPECT_DOUBLE_EQ(s.lowSpeedThrPx, c.lowPx);
        EXPECT_DOUBLE_EQ(s.highSpeedThrPx, c.highPx);
        EXPECT_DOUBLE_EQ(s.speedFactor, c.speedFactor);
        EXPECT_DOUBLE_EQ(s.arrivalRadiusPx, c.arrivalPx);
        // [cm] The record it came from keeps its units.
        EXPECT_EQ(c.tunables.lowSpeedThrCm, before.lowSpeedThrCm);
        EXPECT_EQ(c.tunables.highSpeedThrCm, before.highSpeedThrCm);
    }
}

TEST(Tunables, ResetBringsTheBuiltInTunablesAndNoScale) {
    setTunables(slowBand());
    setScale(deriveScale(slowBand(), 0.2, 22.5, true));
    resetTunables();
    const Tunables builtIn;
    EXPECT_EQ(tunables().targetDistThrPx, builtIn.targetDistThrPx);
    EXPECT_EQ(tunables().maxSpeed, builtIn.maxSpeed);
    EXPECT_EQ(tunables().lowSpeedThrCm, builtIn.lowSpeedThrCm);
    EXPECT_EQ(tunables().highSpeedThrCm, builtIn.highSpeedThrCm);
    EXPECT_EQ(scale().pixelToCm, 0);
    EXPECT_EQ(scale().robotDiamPixels, 0);
    EXPECT_EQ(scale().speedFactor, 0);
    EXPECT_EQ(scale().arrivalRadiusPx, builtIn.targetDistThrPx);  // the built-in radius before calibration
}

}  // namespace
