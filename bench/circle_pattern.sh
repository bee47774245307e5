#!/usr/bin/env bash
# Prints a pattern file of N points on a circle round the middle of the
# camera frame (radius 150 pixels): one target per robot for N robots. From
# 24 points on they stand less than 40 px apart, about a robot's size (30 px
# on the simulated table): the file then says it is crowded, so the
# controller takes it (a load to measure, not a figure to form).
set -euo pipefail
n=${1:?usage: circle_pattern.sh N}
awk -v n="$n" 'BEGIN {
    printf "{%s\"small\": [", (300 * sin(3.14159 / n) < 40 ? "\"crowded\": true, " : "")
    for (k = 0; k < n; ++k) printf "%s[%d, %d]", (k ? ", " : ""), 320 + 150 * cos(6.2832 * k / n), 240 + 150 * sin(6.2832 * k / n)
    printf "]}\n"
}'
