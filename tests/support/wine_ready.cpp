// Runs once under Wine before the Windows tests, so the Wine prefix is made
// by one process; says so and exits.
#include <cstdio>

int main() {
    std::puts("wine prefix ready");
    return 0;
}
