#pragma once
// Where the screen cursor is, in screen pixels: the drags of the tool modes
// follow it once per update cycle, whatever window the pointer is over.
#include <cstdint>

class TCursorPosition {
public:
    virtual ~TCursorPosition() = default;
    virtual void Position(int32_t& x, int32_t& y) const = 0;
};

// A cursor that only moves when told to: for tests of the drags.
class TFakeCursorPosition : public TCursorPosition {
public:
    void Position(int32_t& x, int32_t& y) const override {
        x = FX;
        y = FY;
    }
    void MoveTo(int32_t x, int32_t y) {
        FX = x;
        FY = y;
    }
    int32_t FX = 0;
    int32_t FY = 0;
};
