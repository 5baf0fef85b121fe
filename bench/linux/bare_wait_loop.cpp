// The yardstick for the program's cost: a loop that only waits 5 ms at a
// time, the way the program waits between two samples.
#include <time.h>

int main() {
    for (;;) {
        timespec wait{0, 5000000};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, nullptr);
    }
}
