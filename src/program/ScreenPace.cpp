#include "program/ScreenPace.h"

namespace {
// [ms] What a wake-up without a frame can change on the screen (a halt, the
// gateway's silence) needs no faster redraw; nor do many robots' lines.
const ULONGLONG kScreenPeriodMs = 100;
}  // namespace

bool screenDue(unsigned int robots, bool freshFrame, ULONGLONG lastAt, ULONGLONG now) {
    if (freshFrame && robots <= kManyRobotsOnScreen) return true;
    return now < lastAt || diffTimeMilliseconds(lastAt, now) >= kScreenPeriodMs;
}
