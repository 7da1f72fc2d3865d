// Writes the sample drawing samples/lighthouse.wpe: a lighthouse on a hill
// by the sea at dusk, drawn with the program's own records (fills,
// polygons, pen and watercolour strokes on three layers). Every value comes
// from this code, with no randomness, so the file is the same on each run.
// Usage: quillora-make-sample OUT.wpe
#include <cmath>
#include <cstdio>
#include <vector>

#include "brush/Stroke.h"
#include "document/EventLog.h"

namespace {

// Builds a small drawing as a sequence of records in one event log and saves it to the path given
// on the command line. Each scene function appends its own fills or strokes, working from fixed
// coordinates on the canvas size and horizon set here. The stroke-drawing functions share one
// brush, so each sets kind, colour, width and layer before it draws. Records are appended from
// background to foreground, so the order of the calls in main is part of the picture.
constexpr int width = 360;
constexpr int height = 240;
constexpr int horizon = 150;

// Blends each 8-bit channel separately, rounding to nearest; t must stay within 0 to 1, or a
// channel could spill into its neighbour. Halfway from 0x34426E to 0xF2B27A, red goes from 52 and
// 242 to 147, giving 0x937A74.
uint32_t mix(uint32_t a, uint32_t b, double t) {
    auto channel = [&](int shift) {
        const double x = ((a >> shift) & 0xFF) * (1 - t) + ((b >> shift) & 0xFF) * t;
        return static_cast<uint32_t>(x + 0.5) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

// Needs at least one point, since the first and last are read unchecked. The stroke starts at half
// pressure, and the last point is added again at zero pressure so that it ends by lifting off.
void stroke(TEventLog& log, TStroke& brush, const std::vector<TEventPoint>& points,
            float pressure) {
    log.BeginStrokeRecord(brush, static_cast<float>(points[0].x), static_cast<float>(points[0].y),
                          pressure * 0.5f);
    for (size_t i = 1; i < points.size(); ++i)
        log.AddStrokePoint(brush, static_cast<float>(points[i].x), static_cast<float>(points[i].y),
                           pressure);
    const TEventPoint& last = points.back();
    log.AddStrokePoint(brush, static_cast<float>(last.x), static_cast<float>(last.y), 0.0f);
    log.EndStrokeRecord();
}

void sky(TEventLog& log) {
    constexpr int bands = 15;
    for (int i = 0; i < bands; ++i) {
        // Both edges come from the same formula, so each band starts exactly where the one before
        // ended, even if the horizon did not divide evenly.
        const int top = horizon * i / bands;
        const int bottom = horizon * (i + 1) / bands;
        log.PutFillRectangle(0, 0, top, width, bottom - top,
                             mix(0x34426E, 0xF2B27A, static_cast<double>(i) / (bands - 1)));
    }
    log.PutFillRectangle(0, 0, horizon, width, height - horizon, 0x3C5C84);
}

void sun(TEventLog& log, TStroke& brush) {
    brush.SetKind(kBrushWatercolour);
    brush.SetColor(0xF8D878);
    brush.SetWidth(9);
    brush.SetLayer(1);
    std::vector<TEventPoint> spiral;
    for (int i = 0; i <= 90; ++i) {
        const double angle = i * 0.35;
        // One turn takes about 18 steps and widens the radius by about 3.6, well under the brush
        // width of 9, so neighbouring turns overlap into a disc.
        const double radius = 2 + i * 0.2;
        spiral.push_back({static_cast<int>(250 + radius * std::cos(angle)),
                          static_cast<int>(118 + radius * std::sin(angle))});
    }
    stroke(log, brush, spiral, 0.9f);
}

void clouds(TEventLog& log, TStroke& brush) {
    brush.SetKind(kBrushWatercolour);
    brush.SetColor(0xB89AA8);
    brush.SetWidth(6);
    brush.SetLayer(1);
    for (int c = 0; c < 3; ++c) {
        std::vector<TEventPoint> line;
        const int y = 30 + c * 22;
        for (int x = 110 + c * 30; x <= 220 + c * 40; x += 6)
            line.push_back({x, y + static_cast<int>(3 * std::sin(x * 0.09))});
        stroke(log, brush, line, 0.7f);
    }
}

// The top edge is a parabola with its crest at (60, 120), falling to y = 168 at x = 170, below the
// horizon. The two bottom corners close the shape.
void hill(TEventLog& log) {
    std::vector<TEventPoint> outline;
    for (int x = 0; x <= 170; x += 10)
        outline.push_back({x, horizon - 30 + static_cast<int>(0.004 * (x - 60) * (x - 60))});
    outline.push_back({170, height});
    outline.push_back({0, height});
    log.PutFillPolygonColor(1, 0x2E4A3A, outline.data(), static_cast<int>(outline.size()));
}

void lighthouse(TEventLog& log) {
    // The tower in white and red bands, narrowing upwards.
    constexpr int bands = 6;
    for (int i = 0; i < bands; ++i) {
        const int bottom = 126 - i * 12;
        // Each band is one narrower per side at its top, which matches the next band's foot: the
        // first runs from 60..80 to 61..79, where the second begins.
        const int half = 10 - i;
        const TEventPoint band[] = {{70 - half, bottom},
                                    {70 + half, bottom},
                                    {70 + half - 1, bottom - 12},
                                    {70 - half + 1, bottom - 12}};
        log.PutFillPolygonColor(1, i % 2 ? 0xB83A32 : 0xF4EEE4, band, 4);
    }
    log.PutFillRectangle(1, 62, 44, 17, 12, 0xFFF0A0);  // the lamp room
    const TEventPoint roof[] = {{60, 44}, {81, 44}, {70, 34}};
    log.PutFillPolygonColor(1, 0x402828, roof, 3);
}

void waves(TEventLog& log, TStroke& brush) {
    brush.SetKind(kBrushPen);
    brush.SetColor(0x6E84A8);
    brush.SetWidth(1.5f);
    brush.SetLayer(2);
    for (int row = 0; row < 8; ++row) {
        const int y = horizon + 8 + row * 11;
        // The remainder scatters the row starts while the last term draws them left as rows
        // lengthen: row 0 covers 175 to 235, row 7 covers 138 to 282.
        const int start = 175 + (row * 37) % 60 - row * 8;
        std::vector<TEventPoint> wave;
        for (int x = start; x < start + 60 + row * 12 && x < width; x += 4)
            wave.push_back({x, y + static_cast<int>(2 * std::sin(x * 0.25))});
        stroke(log, brush, wave, 0.8f);
    }
    // The lamp's light on the water.
    brush.SetColor(0xE0C080);
    brush.SetWidth(2.5f);
    for (int i = 0; i < 5; ++i) {
        const int y = horizon + 6 + i * 12;
        stroke(log, brush, {{238 - i * 2, y}, {262 + i * 2, y}}, 0.6f);
    }
}

void birds(TEventLog& log, TStroke& brush) {
    brush.SetKind(kBrushPen);
    brush.SetColor(0x282830);
    brush.SetWidth(1.2f);
    brush.SetLayer(2);
    const TEventPoint at[] = {{150, 60}, {172, 52}, {188, 66}, {205, 48}};
    for (const TEventPoint& p : at)
        stroke(log, brush,
               {{p.x - 6, p.y - 3},
                {p.x - 3, p.y - 1},
                {p.x, p.y + 1},
                {p.x + 3, p.y - 1},
                {p.x + 6, p.y - 3}},
               0.9f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillora-make-sample OUT.wpe\n");
        return 2;
    }
    TEventLog log;
    log.PutNewCanvas(width, height);
    log.PutAddLayer(0);
    log.PutAddLayer(0);
    TStroke brush;
    sky(log);
    sun(log, brush);
    clouds(log, brush);
    hill(log);
    lighthouse(log);
    waves(log, brush);
    birds(log, brush);
    // Layer 2 holds the waves, the light on the water and the birds, so this affects them alone.
    log.PutSetLayerOpacity(2, 220);
    log.AppendEndMark();
    if (!log.SaveEventFile(argv[1])) {
        std::fprintf(stderr, "quillora-make-sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
