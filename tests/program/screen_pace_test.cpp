// The screen's pace: every frame with a few robots, at most ten times a
// second with many or without a frame, at once when the clock went back.
#include <gtest/gtest.h>

#include "program/ScreenPace.h"

TEST(ScreenPace, AFrameDrawsWithFewRobotsEveryHundredMillisecondsOtherwise) {
    const ULONGLONG ms = 10000;  // steady ticks of 100 ns
    const ULONGLONG last = 1000 * ms;
    struct Case {
        const char* what;
        unsigned int robots;
        bool frame;
        ULONGLONG now;
        bool due;
    };
    const Case cases[] = {
        {"a frame, 4 robots, 1 ms on", 4, true, last + 1 * ms, true},
        {"a frame, 12 robots, 1 ms on", 12, true, last + 1 * ms, true},
        {"a frame, 13 robots, 33 ms on", 13, true, last + 33 * ms, false},
        {"a frame, 100 robots, 99 ms on", 100, true, last + 99 * ms, false},
        {"a frame, 100 robots, 100 ms on", 100, true, last + 100 * ms, true},
        {"no frame, 4 robots, 50 ms on", 4, false, last + 50 * ms, false},
        {"no frame, 4 robots, 100 ms on", 4, false, last + 100 * ms, true},
        {"no frame, 100 robots, 150 ms on", 100, false, last + 150 * ms, true},
        {"the clock went back", 100, false, last - 5 * ms, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(screenDue(c.robots, c.frame, last, c.now), c.due) << c.what;
    }
}
