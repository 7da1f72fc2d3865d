#pragma once
// The 32-bit millisecond clock all periodic work compares against
// ("now" against a stored time plus an interval). Wraps around like the
// system's multimedia clock; compare with unsigned differences.
#include <cstdint>

class TClock {
public:
    virtual ~TClock() = default;
    virtual uint32_t Now() = 0;
};

// Milliseconds of the monotonic system clock, truncated to 32 bits.
class TSystemClock : public TClock {
public:
    uint32_t Now() override;
};

// A clock that only moves when told to: for tests of pacing and timeouts.
class TFakeClock : public TClock {
public:
    uint32_t FNow = 0;
    uint32_t Now() override { return FNow; }
    void Advance(uint32_t ms) { FNow += ms; }
};

// The clock core code uses unless handed another one.
TClock& SystemClock();
