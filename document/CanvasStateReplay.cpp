// Replay: an event file or a history applied record by record, paced or
// to its end, and the log cut to what was applied.
#include "document/CanvasState.h"
#include "document/CanvasStateInternal.h"

// ---- Replay ----

void TCanvasState::endReplay(TEventLog& log) {
    FReplaying = false;
    // The log keeps the records the replay applied, with the values it
    // applied them with: what is drawn after the replay is given in the
    // picture's own pixels, and the history saved or exported later
    // describes this picture. Where a scaled value does not fit its field
    // the history cannot describe the picture, so it may never leave the
    // program as if it did.
    if (!log.StoreScaledValues() && !FDocument.FNoExport) {
        FDocument.SetNoExport(true);
        FDocument.FChanges.Caption();
    }
}

TReplayStart TCanvasState::StartReplay(const std::string& path, float scale, uint32_t now) {
    if (HasPicture() || FReplaying) return TReplayStart::Refused;
    FReplaying = true;
    FStopRequested = false;
    FLastStepTime = now;
    if (!fileExists(path)) {
        FReplaying = false;
        return TReplayStart::FileMissing;
    }
    TEventLog& log = FLogs[0];
    if (!log.LoadEventFile(path)) {
        FReplaying = false;
        return TReplayStart::Refused;
    }
    log.FScale = scale;
    log.FLog.RewindRead();
    int kind = -1;
    bool refresh = false;
    FDocument.ApplyNextEvent(log, FStrokes[0], FWindow, kind, refresh);
    FLastKind = kind;
    if (FDocument.FLastStatus == TApplyStatus::Refused || !FDocument.FInitialised) {
        // Nothing of the file happened: the canvas stays free, and a picture
        // made in it later must not follow the refused records.
        log.Clear();
        endReplay(log);
        FDocument.FChanges.Clear();
        return TReplayStart::CanvasRefused;
    }
    FReplayStart = now;
    FDocument.FChanges.ReplayProgress(log.Progress());
    flush();
    return TReplayStart::Started;
}

TReplayStepResult TCanvasState::ReplayStep(int index, bool eventWait, uint32_t now) {
    TReplayStepResult result;
    if (!FReplaying || index < 0 || index >= MemberSlots) return result;
    if (eventWait) {
        if (now - FLastStepTime < ReplayWaitMs) return result;
        FLastStepTime = now;
    }
    TEventLog& log = FLogs[index];
    TStroke& brush = FStrokes[index];
    result.stepped = true;
    // The interpreter reports a kind only when it reads a new record, so the
    // points of a stroke keep the kind of their record.
    int kind = FLastKind;
    FReplaying = FDocument.ApplyNextEvent(log, brush, FWindow, kind, result.refresh);
    FLastKind = kind;
    result.kind = kind;
    const bool drawsWithBrush =
        IsBrushKind(result.kind) || result.kind == KindValue(TEventKind::LineStroke);
    if (drawsWithBrush && brush.FChanged) {
        result.brushChanged = true;
        brush.ClearChanged();
        FDocument.FChanges.Brush(index);
    }
    if (!FReplaying) {
        if (FDocument.FLastStatus == TApplyStatus::End) {
            // Drawing after the replay continues the same log.
            log.DropEndMark();
            result.ended = true;
        } else {
            // A record the picture cannot take (a canvas size beyond the
            // limits) ends the replay before it. The log keeps only what was
            // applied, so saving or exporting later matches the picture and
            // new drawing does not follow records that never happened.
            int32_t cut = log.FLog.ReadPos();
            if (FDocument.FLastStatus == TApplyStatus::Unassigned) {
                cut -= 2;  // the unknown kind was consumed
                log.FLog.SkipRead(-2);
            }
            log.FLog.SetWritePos(cut);
            log.FInStroke = false;
            result.refused = true;
        }
        endReplay(log);
    } else if (FStopRequested && !log.FInStroke) {
        log.FLog.SetWritePos(log.FLog.ReadPos());
        endReplay(log);
        result.stopped = true;
    }
    FDocument.FChanges.ReplayProgress(FReplaying ? log.Progress() : 100.0f);
    flush();
    return result;
}

bool TCanvasState::ReplayToEnd() {
    TEventLog& log = FLogs[0];
    // No one sees the picture before the replay ends, so stroke points do
    // not composite their rectangles one by one: the picture is composited
    // once at the end instead.
    FDocument.FDisplayDeferred = true;
    bool ranOut = false;
    while (FReplaying) {
        const int32_t before = log.FLog.ReadPos();
        const bool wasInStroke = log.FInStroke;
        ReplayStep(0, false, 0);
        // A validated log is complete, so a step that consumed nothing can
        // only mean the data ran out: stop instead of spinning.
        if (FReplaying && !wasInStroke && !log.FInStroke && log.FLog.ReadPos() == before) {
            log.FLog.SetWritePos(log.FLog.ReadPos());
            endReplay(log);
            ranOut = true;
            break;
        }
    }
    FDocument.FDisplayDeferred = false;
    if (HasPicture()) Recompose();
    return !ranOut && FDocument.FLastStatus == TApplyStatus::End;
}

bool TCanvasState::ReplayHistory(const TEventLog& history) {
    if (HasPicture() || FReplaying) return false;
    TEventLog copy;
    const int32_t size = history.FLog.WritePos();
    if (!copy.FLog.WriteBytes(history.FLog.Memory(), size)) return false;
    copy.AppendEndMark();
    if (!FLogs[0].Validate(copy.FLog)) return false;
    FReplaying = true;
    return ReplayToEnd();
}
