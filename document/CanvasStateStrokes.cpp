// The local user's strokes: begun, extended sample by sample, thinned and
// cut into records, and finished, each recorded in the local log.
#include <cmath>

#include "document/CanvasState.h"

// ---- Local strokes ----

bool TCanvasState::BeginLocalStroke(const TStroke& brush, float x, float y, float pressure,
                                    int layer) {
    if (!HasPicture() || FReplaying || LocalLog().FInStroke || FAwaitingHistory || LogFull())
        return false;
    if (!ownsLayer(layer >= 0 ? layer : FDocument.FLayers->Active())) return false;
    TStroke& stroke = localBrush();
    stroke.CopySettingsFrom(brush);
    stroke.SetLayer(layer >= 0 ? layer : FDocument.FLayers->Active());
    TEventLog::KeepStoredValues(stroke);
    TEventLog::KeepStoredValues(x, y, pressure);
    FDocument.BeginStroke(stroke, x, y, pressure);
    localLog().BeginStrokeRecord(stroke, x, y, pressure);
    flush();
    return true;
}

float TCanvasState::strokeSpacing() const {
    const TStroke& stroke = FStrokes[LocalMember()];
    // Wide brushes space their points by their size, so a slow drag does
    // not pile up points that lie within one dab.
    if (stroke.FWidth > 5) return stroke.WidthAt(stroke.FHistP[0]) / 4 + 2;
    // Reduced views show fewer screen pixels per canvas pixel, so points
    // are spaced further apart to stay apart on the screen.
    const int32_t zoom = FDocument.FView->FZoom;
    if (zoom == TViewTransform::MinZoom) return 4;      // 25 %
    if (zoom == TViewTransform::MinZoom + 1) return 3;  // 50 %
    return 2;
}

TStrokeSample TCanvasState::ExtendLocalStroke(float x, float y, float pressure) {
    TEventLog& log = localLog();
    if (!HasPicture() || FReplaying || !log.FInStroke) return TStrokeSample::Ignored;
    if (log.FPointCount > MaxLocalStrokePoints) {
        FinishLocalStroke();
        return TStrokeSample::Cut;
    }
    TEventLog::KeepStoredValues(x, y, pressure);
    const TStroke& stroke = localBrush();
    const float dx = x - stroke.FHistX[0];
    const float dy = y - stroke.FHistY[0];
    if (log.FPointCount >= 2 && std::sqrt(dx * dx + dy * dy) <= strokeSpacing())
        return TStrokeSample::Thinned;
    AddLocalStrokePoint(x, y, pressure);
    return TStrokeSample::Added;
}

bool TCanvasState::AddLocalStrokePoint(float x, float y, float pressure) {
    TEventLog& log = localLog();
    if (!HasPicture() || FReplaying || !log.FInStroke) return false;
    TEventLog::KeepStoredValues(x, y, pressure);
    TStroke& stroke = localBrush();
    FDocument.StrokeTo(stroke, FWindow, x, y, pressure);
    log.AddStrokePoint(stroke, x, y, pressure);
    flush();
    return true;
}

void TCanvasState::FinishLocalStroke() {
    TEventLog& log = localLog();
    if (!LocalStrokeOpen()) return;
    log.EndStrokeRecord();
    FDocument.EndStroke(localBrush(), FWindow);
    // The stroke is painted already: the interpreter's cursor passes it.
    log.FLog.SkipRead(log.FLog.Remaining());
    ++FEditCount;
    flush();
}

bool TCanvasState::EndLocalStroke(float x, float y, uint32_t now) {
    if (!HasPicture() || !LocalStrokeOpen()) return false;
    float pressure = 0.0f;
    TEventLog::KeepStoredValues(x, y, pressure);
    localLog().AddStrokePoint(localBrush(), x, y, pressure);
    FDocument.StrokeTo(localBrush(), FWindow, x, y, pressure);
    FinishLocalStroke();
    FLastInputTime = now;
    return true;
}
