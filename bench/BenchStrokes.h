#pragma once
// Pen strokes of a member at random places of its layers, each a random walk
// with pressure that rises and falls, for the drawings the network
// benchmarks play: the same strokes on every run (TRandom).
#include <algorithm>

#include "bench/BenchRandom.h"
#include "brush/Stroke.h"
#include "document/EventLog.h"

struct TRandomStrokes {
    int FStrokes = 0;
    int FPointsPerStroke = 0;  // the pen-down point included
    int FLayers = 1;           // stroke s goes on layer s mod FLayers
    float FSide = 0;           // the canvas side
    float FMargin = 0;         // kept free at every edge
    float FMinWidth = 3.0f, FMaxWidth = 12.0f;
    float FStep = 10.0f;  // the largest move between two points, on each axis

    void Put(TEventLog& log, TRandom& random) const {
        TStroke brush;
        brush.ApplyDefaults(kBrushPen);
        brush.SetKind(kBrushPen);
        const float low = FMargin, high = FSide - FMargin;
        for (int s = 0; s < FStrokes; ++s) {
            brush.SetLayer(s % FLayers);
            brush.SetColor(random.Next() & 0xFFFFFFu);
            brush.SetWidth(random.Range(FMinWidth, FMaxWidth));
            float x = random.Range(low, high);
            float y = random.Range(low, high);
            log.BeginStrokeRecord(brush, x, y, 0.4f);
            for (int p = 1; p < FPointsPerStroke; ++p) {
                x = std::clamp(x + random.Range(-FStep, FStep), low, high);
                y = std::clamp(y + random.Range(-FStep, FStep), low, high);
                const float pressure = p + 1 == FPointsPerStroke ? 0.0f : random.Range(0.2f, 1.0f);
                log.AddStrokePoint(brush, x, y, pressure);
            }
            log.EndStrokeRecord();
        }
    }
};
