#!/bin/sh
# The build's direction, in the sources: the simulator and the robot link
# include no controller header, and no one outside the controller, its tests
# and its benchmark includes a concern's own header (controller/internal).
# Prints each offending line; fails when there is one.
cd "$(dirname "$0")/../.." || exit 2
bad=0
if grep -rnE '#include[[:space:]]*"([^"]*/)?(PositionController\.h|controller/)' sim robotlink; then
    echo "include_direction: the simulator or the robot link includes a controller header" >&2
    bad=1
fi
if grep -rnE '#include[[:space:]]*"[^"]*controller/internal/' src view sim robotlink fuzz tests \
    --exclude-dir=controller; then
    echo "include_direction: a concern's own header included outside the controller" >&2
    bad=1
fi
exit $bad
