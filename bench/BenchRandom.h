#pragma once
// A small fixed generator, so every run of a benchmark draws the same
// strokes and measures the same work.
#include <cstdint>

class TRandom {
public:
    explicit TRandom(uint32_t seed) : FState(seed) {}
    uint32_t Next() {
        FState = FState * 1664525u + 1013904223u;
        return FState >> 8;
    }
    float Range(float low, float high) {
        return low + (high - low) * static_cast<float>(Next() % 10000u) / 10000.0f;
    }

private:
    uint32_t FState;
};
