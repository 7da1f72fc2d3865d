// Input latency of the canvas window: for every pointer or tablet sample of
// a pen stroke, the time from the input event reaching the window until the
// changed rectangle has been painted into the window's backing store (the
// stroke segment painted and composited over all layers, the screen buffer
// updated, Qt's paint of the dirty rectangle done). The window runs
// offscreen on a 3000 x 3000 picture of 24 layers with content, at 100 %,
// hosted without the main window.
//
// Reported per benchmark (pen widths 3, 20 and 100, mouse and tablet): the
// median and 99th percentile of the per-sample times in microseconds
// (median_us, p99_us), the share of samples that painted (a sample closer
// to the last point than the brush's spacing is dropped; the path's steps
// are chosen so that none is) and the paints per sample. Press and release
// are not counted: only the moves of a stroke.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/canvas/CanvasHost.h"
#include "app/canvas/CanvasWindow.h"
#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"

namespace {

constexpr int kPictureSide = 3000;
constexpr int kLayers = 24;
constexpr int kClientWidth = 1200;
constexpr int kClientHeight = 900;
// Moves per stroke before the pointer is released and pressed again.
constexpr int kMovesPerStroke = 80;

class TBenchHost : public TCanvasHost {
public:
    TStroke& Brush() override { return FBrush; }
    TClock& Clock() override { return FClock; }
    TMessageSink& Messages() override { return FMessages; }
    bool CommandKeyHeld() const override { return false; }
    bool InputActive() const override { return true; }
    bool BrushToolChosen() const override { return true; }

    TStroke FBrush;
    TFakeClock FClock;
    TMemoryMessageSink FMessages;
};

// Counts the paints of the canvas window.
class TPaintCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++FPaints;
        return QObject::eventFilter(watched, event);
    }
    int64_t FPaints = 0;
};

// The picture: 24 layers of the three blend modes, each holding a large
// filled rectangle and a few smaller ones, so compositing meets real tiles
// everywhere the strokes go.
void buildPicture(TCanvasState& state) {
    for (int i = 1; i < kLayers; ++i) state.AddLayer(static_cast<uint8_t>(i % 3 == 0 ? 1 : 0));
    for (int i = 0; i < kLayers; ++i) {
        const uint32_t colour = 0xFFFFFF - static_cast<uint32_t>((i * 0x0A0703) & 0x3F3F3F);
        state.FillRectangle(i, 50 * i, 40 * i, kPictureSide - 100 * i, kPictureSide - 80 * i,
                            colour);
        for (int k = 0; k < 4; ++k)
            state.FillRectangle(i, 300 + 600 * k, 200 + 90 * i, 250, 120,
                                0x808080u + static_cast<uint32_t>(k * 0x101010));
    }
    state.SetLayerOpacity(5, 180);
    state.SelectLayer(kLayers / 2);
    state.ForgetUndo();
}

// Client positions of a wavy path with steps of about `step` pixels, kept
// well inside the client area.
std::vector<QPointF> wavyPath(int count, double step) {
    std::vector<QPointF> points;
    points.reserve(count);
    const double left = 100;
    const double right = kClientWidth - 100;
    double x = left;
    double y = 200;
    double direction = 1;
    for (int i = 0; i < count; ++i) {
        points.emplace_back(x, y + 120 * std::sin(x / 90.0));
        x += direction * step;
        if (x > right || x < left) {
            direction = -direction;
            x += 2 * direction * step;
            y += 60;
            if (y > kClientHeight - 200) y = 200;
        }
    }
    return points;
}

struct TWindowFixture {
    TBenchHost FHost;
    std::unique_ptr<TCanvasWindow> FCanvas;
    TPaintCounter FPaints;
    std::unique_ptr<QPointingDevice> FPen;

    explicit TWindowFixture(float width) {
        FHost.FBrush.SetKind(kBrushPen);
        FHost.FBrush.SetWidth(width);
        FHost.FBrush.SetColor(0x203060);
        FCanvas = std::make_unique<TCanvasWindow>(FHost);
        FCanvas->resize(kClientWidth, kClientHeight);
        FCanvas->show();
        FCanvas->NewPicture(kPictureSide, kPictureSide);
        buildPicture(FCanvas->State());
        FCanvas->State().View().ZoomAt(FCanvas->Screen(), false, kPictureSide / 2, kPictureSide / 2,
                                       kPictureSide, kPictureSide);
        FCanvas->State().Recompose();
        FCanvas->RepaintAll();
        FCanvas->installEventFilter(&FPaints);
        QApplication::processEvents();
        FPen = std::make_unique<QPointingDevice>(
            QStringLiteral("bench pen"), 1, QInputDevice::DeviceType::Stylus,
            QPointingDevice::PointerType::Pen,
            QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    }

    void mouse(QEvent::Type type, const QPointF& at, Qt::MouseButtons buttons) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, FCanvas->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(FCanvas.get(), &event);
    }

    void tablet(QEvent::Type type, const QPointF& at, double pressure) {
        const Qt::MouseButtons buttons =
            type == QEvent::TabletRelease ? Qt::NoButton : Qt::LeftButton;
        QTabletEvent event(type, FPen.get(), at, FCanvas->mapToGlobal(at), pressure, 0, 0, 0, 0, 0,
                           Qt::NoModifier,
                           type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton, buttons);
        QApplication::sendEvent(FCanvas.get(), &event);
    }

    void release(bool useTablet, const QPointF& at) {
        if (useTablet)
            tablet(QEvent::TabletRelease, at, 0);
        else
            mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
        QApplication::processEvents();
    }
};

double percentile(std::vector<double>& values, double share) {
    if (values.empty()) return 0;
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(std::floor(share * (values.size() - 1))));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                     values.end());
    return values[index];
}

void strokeLatency(benchmark::State& state, bool useTablet) {
    const float width = static_cast<float>(state.range(0));
    TWindowFixture fixture(width);
    TCanvasState& canvas = fixture.FCanvas->State();
    // Just over the brush's spacing, so every sample paints.
    const double step = width / 4.0 + 4.0;
    const std::vector<QPointF> path = wavyPath(4096, step);
    std::vector<double> micros;
    micros.reserve(1 << 16);
    size_t next = 0;
    int moves = kMovesPerStroke;
    int64_t painted = 0;
    int64_t samples = 0;
    int64_t paintsBefore = 0;
    int64_t paints = 0;
    using TClockNow = std::chrono::steady_clock;

    for (auto _ : state) {
        if (moves == kMovesPerStroke) {
            // A new stroke: release the last one, press at the next point.
            if (canvas.LocalStrokeOpen()) fixture.release(useTablet, path[next]);
            if (useTablet)
                fixture.tablet(QEvent::TabletPress, path[next], 0.5);
            else
                fixture.mouse(QEvent::MouseButtonPress, path[next], Qt::LeftButton);
            QApplication::processEvents();
            next = (next + 1) % path.size();
            moves = 0;
        }
        const QPointF at = path[next];
        next = (next + 1) % path.size();
        ++moves;
        const double pressure = 0.55 + 0.45 * std::sin(static_cast<double>(next) / 13.0);
        const int32_t logBefore = canvas.LocalLog().FLog.WritePos();
        paintsBefore = fixture.FPaints.FPaints;

        const auto start = TClockNow::now();
        if (useTablet)
            fixture.tablet(QEvent::TabletMove, at, pressure);
        else
            fixture.mouse(QEvent::MouseMove, at, Qt::LeftButton);
        // The window's update of the dirty rectangle is painted here.
        QApplication::processEvents();
        const auto end = TClockNow::now();

        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        ++samples;
        if (canvas.LocalLog().FLog.WritePos() != logBefore) ++painted;
        paints += fixture.FPaints.FPaints - paintsBefore;
    }
    if (canvas.LocalStrokeOpen()) fixture.release(useTablet, path[next]);
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["painted_share"] = samples > 0 ? static_cast<double>(painted) / samples : 0;
    state.counters["paints_per_sample"] = samples > 0 ? static_cast<double>(paints) / samples : 0;
}

void BM_PenMouseSample(benchmark::State& state) {
    strokeLatency(state, false);
}
void BM_PenTabletSample(benchmark::State& state) {
    strokeLatency(state, true);
}

BENCHMARK(BM_PenMouseSample)
    ->Arg(3)
    ->Arg(20)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PenTabletSample)
    ->Arg(3)
    ->Arg(20)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Offscreen, with settings, data and runtime folders of its own.
    QTemporaryDir home;
    const QByteArray root = home.path().toUtf8();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
    QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
    QCoreApplication::setAttribute(Qt::AA_CompressTabletEvents, false);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
