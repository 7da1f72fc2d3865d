// The local user's commands: each one recorded in the local log and applied
// at once; refused while a stroke is open, a replay runs or a shared
// picture's history is awaited, when the log is full, and on a shared picture
// for those that change the layer structure or the whole picture.
#include <algorithm>

#include "document/CanvasState.h"

// ---- Commands ----

bool TCanvasState::commandAllowed(bool structural) const {
    // Until finishHistory() has put the applied history into the merged log and cleared
    // FAwaitingHistory, no command adds a local record, so local work follows that history. With
    // structural false only the network test drops out; the others still hold.
    return HasPicture() && !FReplaying && !LocalStrokeOpen() && !FAwaitingHistory &&
           !(structural && Networked()) && !LogFull();
}

// Adds up, over the member slots, the log bytes not yet copied to the merged log. A log written to
// 500 and merged to 420 counts 80; a negative difference counts as 0. The sum is 64-bit because
// several logs together may exceed 32 bits.
int64_t TCanvasState::unmergedBytes() const {
    int64_t bytes = 0;
    for (int i = 0; i < MemberSlots; ++i)
        bytes += std::max(0, FLogs[i].FLog.WritePos() - FMergedPos[i]);
    return bytes;
}

// Two totals must stay within the limit less the headroom: the local log, and the merged log as it
// will be once everything pending is merged. With a limit of 1000 and a headroom of 100, a merged
// log of 700 with 250 bytes pending makes 950, over 900, so the answer is false even if the local
// log holds only 300.
bool TCanvasState::roomForLocalRecord() const {
    const int64_t room = static_cast<int64_t>(FLogLimit) - LocalRecordHeadroom;
    return LocalLog().FLog.WritePos() <= room &&
           FMergedLog.FLog.WritePos() + unmergedBytes() <= room;
}

// The first refusal wins: later calls return early and leave FLogFullMember as it was. The local
// member is stored as -1, any other by its slot number.
void TCanvasState::refuseForLimit(int member) {
    if (FLogFull) return;
    FLogFull = true;
    FLogFullMember = member == LocalMember() ? -1 : member;
}

void TCanvasState::applyLocalRecords() {
    TEventLog& log = localLog();
    // A log holds far fewer records than this; the guard only keeps a
    // record that consumes nothing from spinning for ever.
    for (int guard = 0; log.FLog.Remaining() > 0 && guard < 1 << 20; ++guard) {
        const int32_t before = log.FLog.ReadPos();
        int kind = -1;
        bool refresh = false;
        applyNext(LocalMember(), kind, refresh);
        // An unmoved read cursor ends the loop only outside a stroke; with a stroke open, a step
        // may leave the cursor in place and the loop goes on.
        if (log.FLog.ReadPos() == before && !log.FInStroke) break;
    }
}

// Each member owns one block of consecutive layer numbers: with 4 layers per member, member 2 owns
// 8 to 11. Off the network, or with no block size set, every layer counts as the user's own.
bool TCanvasState::ownsLayer(int layer) const {
    if (!Networked() || FLayersPerMember <= 0) return true;
    const int first = LocalMember() * FLayersPerMember;
    return layer >= first && layer < first + FLayersPerMember;
}

// Writes the record first and judges it afterwards, from its own bytes. The callable should append
// a single record, because only the one at the old write position is examined. It runs before this
// method returns, so the callers' lambdas can capture their arguments by reference.
template <typename Put>
bool TCanvasState::command(bool structural, Put&& put) {
    if (!commandAllowed(structural)) return false;
    TEventLog& log = localLog();
    const int32_t start = log.FLog.WritePos();
    put(log);
    // On a shared picture a member changes only its own layers, their
    // pixels and their settings alike: the others would leave such a record
    // out, and the copies would differ.
    if (Networked() && log.FLog.WritePos() - start >= 2) {
        const uint8_t* record = log.FLog.Memory() + start;
        // The kind is stored low byte first: bytes 0x34 0x12 give 0x1234.
        const TRecordInfo* info = RecordInfo(static_cast<uint16_t>(record[0] | record[1] << 8));
        // A record that reaches every layer is always foreign here. One that names a layer carries
        // it in its third byte, so it is foreign when that byte is absent or lies outside the
        // user's block.
        const bool foreign = info != nullptr && FLayersPerMember > 0 &&
                             (info->FReach == TLayerReach::EveryLayer ||
                              (info->FReach == TLayerReach::NamedLayer &&
                               (log.FLog.WritePos() - start < 3 || !ownsLayer(record[2]))));
        if (foreign) {
            // Moving the write position back removes the record before applyLocalRecords() can
            // read it, so a refused command changes no layer.
            log.FLog.SetWritePos(start);
            return false;
        }
    }
    applyLocalRecords();
    flush();
    return true;
}

bool TCanvasState::UndoActiveLayer() {
    // Tested before the active layer is read, since without a picture there may be no layer stack;
    // command() tests again.
    if (!commandAllowed(false)) return false;
    const int layer = FDocument.FLayers->Active();
    return command(false, [&](TEventLog& log) { log.PutUndoLayer(layer); });
}

bool TCanvasState::AddLayer(uint8_t mode) {
    return command(true, [&](TEventLog& log) { log.PutAddLayer(mode); });
}
bool TCanvasState::DeleteLayer(int layer) {
    return command(true, [&](TEventLog& log) { log.PutDeleteLayer(layer); });
}
bool TCanvasState::CombineVisible() {
    return command(true, [&](TEventLog& log) { log.PutCombineVisible(); });
}
bool TCanvasState::DuplicateLayer(int layer) {
    return command(true, [&](TEventLog& log) { log.PutDuplicateLayer(layer); });
}
bool TCanvasState::MoveLayer(int from, int to) {
    return command(true, [&](TEventLog& log) { log.PutMoveLayer(from, to); });
}
bool TCanvasState::MergeDown(int layer) {
    return command(true, [&](TEventLog& log) { log.PutMergeDown(layer); });
}
bool TCanvasState::SelectLayer(int layer) {
    if (!commandAllowed(false) || !FDocument.FLayers->IsLayer(layer)) return false;
    if (!Networked()) return command(false, [&](TEventLog& log) { log.PutSelectLayer(layer); });
    // On a shared picture the record only gives the other copies a working
    // slot for the layer; the local user may choose only layers of the own
    // block, and chooses it here.
    const int first = LocalMember() * FLayersPerMember;
    // With a block size of 0 this range is empty and the choice is refused, whereas ownsLayer()
    // would accept it.
    if (layer < first || layer >= first + FLayersPerMember) return false;
    command(false, [&](TEventLog& log) { log.PutSelectLayer(layer); });
    FDocument.FLayers->SetActive(layer);
    FDocument.FChanges.ActiveLayer(layer);
    // The flush inside command() ran before the change of active layer was noted, so a second one
    // is needed.
    flush();
    return true;
}
// The layer commands from here on pass false and so stay open on a shared picture, where command()
// checks the reach of the record they wrote.
bool TCanvasState::SetLayerVisible(int layer, bool visible) {
    return command(false, [&](TEventLog& log) { log.PutSetLayerVisible(layer, visible); });
}
bool TCanvasState::SetLayerOpacity(int layer, int opacity) {
    return command(false, [&](TEventLog& log) { log.PutSetLayerOpacity(layer, opacity); });
}
bool TCanvasState::SetLayerMode(int layer, int mode) {
    return command(false, [&](TEventLog& log) { log.PutSetLayerMode(layer, mode); });
}
bool TCanvasState::SoloVisible(int layer) {
    return command(false, [&](TEventLog& log) { log.PutSoloVisible(layer); });
}
bool TCanvasState::FlipLayerVertical(int layer) {
    return command(false, [&](TEventLog& log) { log.PutLayerUpsideDown(layer); });
}
bool TCanvasState::FlipLayerHorizontal(int layer) {
    return command(false, [&](TEventLog& log) { log.PutLayerMirror(layer); });
}
bool TCanvasState::RotateLayer180(int layer) {
    return command(false, [&](TEventLog& log) { log.PutLayerRotate180(layer); });
}
bool TCanvasState::NegateLayer(int layer) {
    return command(false, [&](TEventLog& log) { log.PutLayerNegaPosi(layer); });
}
bool TCanvasState::ClearLayer(int layer) {
    return command(false, [&](TEventLog& log) { log.PutClearLayer(layer); });
}
bool TCanvasState::FillSelection(int layer, uint32_t colour) {
    return command(false, [&](TEventLog& log) { log.PutFillSelection(layer, colour); });
}
bool TCanvasState::OffsetLayer(int layer, int dx, int dy) {
    return command(false, [&](TEventLog& log) { log.PutOffsetLayer(layer, dx, dy); });
}
bool TCanvasState::EraseRectangle(int layer, int x, int y, int width, int height) {
    return command(false,
                   [&](TEventLog& log) { log.PutEraseRectangle(layer, x, y, width, height); });
}
bool TCanvasState::FillRectangle(int layer, int x, int y, int width, int height, uint32_t colour) {
    return command(
        false, [&](TEventLog& log) { log.PutFillRectangle(layer, x, y, width, height, colour); });
}
bool TCanvasState::ErasePolygon(int layer, const TEventPoint* points, int count) {
    return command(false, [&](TEventLog& log) { log.PutErasePolygon(layer, points, count); });
}
bool TCanvasState::FillPolygon(int layer, uint32_t colour, const TEventPoint* points, int count) {
    return command(false,
                   [&](TEventLog& log) { log.PutFillPolygonColor(layer, colour, points, count); });
}
bool TCanvasState::DrawLine(const TStroke& brush, float x1, float y1, float x2, float y2) {
    // Tested before the local brush is overwritten, so that a line refused here, for instance
    // during an open stroke, leaves the brush as it was.
    if (!commandAllowed(false)) return false;
    TStroke& stroke = localBrush();
    stroke.CopySettingsFrom(brush);
    // The line goes to the active layer, whatever layer the given brush was set to.
    stroke.SetLayer(FDocument.FLayers->Active());
    return command(false, [&](TEventLog& log) { log.PutLineStroke(stroke, x1, y1, x2, y2); });
}
bool TCanvasState::SetPaperColor(uint32_t colour) {
    return command(true, [&](TEventLog& log) { log.PutPaperColor(colour); });
}
bool TCanvasState::ResizeCanvas(int width, int height, int anchor) {
    // Tested before anything is written, because command() takes a record back only for its layer
    // reach, never for its size.
    if (!TDocument::CanvasSizeAllowed(width, height)) return false;
    return command(true, [&](TEventLog& log) { log.PutCanvasSize(width, height, anchor); });
}
bool TCanvasState::ResampleCanvas(int width, int height) {
    if (!TDocument::CanvasSizeAllowed(width, height)) return false;
    return command(true, [&](TEventLog& log) { log.PutCanvasResolution(width, height); });
}
bool TCanvasState::RotateCanvas(bool clockwise) {
    return command(true, [&](TEventLog& log) {
        if (clockwise) {
            log.PutCanvasRotateRight();
        } else {
            log.PutCanvasRotateLeft();
        }
    });
}
bool TCanvasState::FlipCanvasVertical() {
    return command(true, [&](TEventLog& log) { log.PutCanvasVFlip(); });
}
bool TCanvasState::FlipCanvasHorizontal() {
    return command(true, [&](TEventLog& log) { log.PutCanvasHFlip(); });
}
bool TCanvasState::RotateCanvas180() {
    return command(true, [&](TEventLog& log) { log.PutCanvasRotate180(); });
}
bool TCanvasState::NegateCanvas() {
    return command(true, [&](TEventLog& log) { log.PutCanvasNegaPosi(); });
}
bool TCanvasState::ForgetUndo() {
    return command(true, [&](TEventLog& log) { log.PutForgetUndo(); });
}
// Unlike ForgetUndo(), this is not refused outright on a shared picture.
bool TCanvasState::ForgetLayerUndo(int layer) {
    return command(false, [&](TEventLog& log) { log.PutForgetLayerUndo(layer); });
}

// Takes a record already encoded. The buffer must hold exactly one whole record: a 12-byte record
// in a 15-byte buffer is refused.
bool TCanvasState::ApplyLocalRecord(const uint8_t* record, size_t length) {
    size_t recordLength = 0;
    if (record == nullptr || length < 2 ||
        TEventLog::CheckRecord(record, length, recordLength) != TRecordCheck::Complete ||
        recordLength != length)
        return false;
    // Reads a 16-bit value, low byte first: 0x20 0x03 gives 800. It does no bounds check; the size
    // reads at 2 and 4 rely on the record having been found complete.
    const auto wordAt = [&](size_t at) {
        return static_cast<uint16_t>(record[at] | record[at + 1] << 8);
    };
    const uint16_t kind = wordAt(0);
    const TRecordInfo* info = RecordInfo(kind);
    if (info == nullptr || info->FGroup == TRecordGroup::End ||
        info->FLayout == TRecordLayout::Stroke || kind == KindValue(TEventKind::NewCanvas))
        return false;
    // A size the picture may not have would stop the interpreter at this
    // record, and every later command would wait behind it.
    if ((kind == KindValue(TEventKind::CanvasSize) ||
         kind == KindValue(TEventKind::CanvasResolution)) &&
        !TDocument::CanvasSizeAllowed(wordAt(2), wordAt(4)))
        return false;
    // A kind not marked as shared counts as structural, so it is accepted only off the network. A
    // shared kind still passes through the layer check in command().
    return command(!info->FShared, [&](TEventLog& log) {
        log.FLog.WriteBytes(record, static_cast<int32_t>(length));
    });
}
