/*
 * Backs the shared default clock with steady_clock, so changing the system's date or time cannot
 * move it.
 */
#include "platform/Clock.h"

#include <chrono>

uint32_t TSystemClock::Now() {
    using namespace std::chrono;
    // The cast keeps the low 32 bits, so the result wraps about every 49.7 days.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TClock& SystemClock() {
    static TSystemClock clock;
    return clock;
}
