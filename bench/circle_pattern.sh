#!/usr/bin/env bash
# Prints a pattern file of N points on a circle round the middle of the
# camera frame (radius 150 pixels): one target per robot for N robots.
set -euo pipefail
n=${1:?usage: circle_pattern.sh N}
awk -v n="$n" 'BEGIN {
    printf "{\"small\": ["
    for (k = 0; k < n; ++k) printf "%s[%d, %d]", (k ? ", " : ""), 320 + 150 * cos(6.2832 * k / n), 240 + 150 * sin(6.2832 * k / n)
    printf "]}\n"
}'
