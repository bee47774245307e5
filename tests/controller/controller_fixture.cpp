/*
 * Storage for the fake time that fakeClock returns, then advances by clockStep.
 */
#include "controller_fixture.h"

ULONGLONG ControllerTest::clockTicks = 0;
ULONGLONG ControllerTest::clockStep = 0;
