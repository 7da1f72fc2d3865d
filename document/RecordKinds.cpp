#include "document/RecordKinds.h"

#include <array>

#include "brush/Stroke.h"
#include "document/EventLog.h"

namespace {

// Payload fields, so each size below reads as the fields it holds.
constexpr uint16_t byteField = 1;    // a layer, a blend mode, an opacity, a flag, the anchor
constexpr uint16_t wordField = 2;    // a coordinate, a size, an offset, a count, a brush kind
constexpr uint16_t colourField = 3;  // red, green, blue
constexpr uint16_t brushBlock = TEventLog::BrushBlockSize;
constexpr uint16_t strokePoint = TEventLog::PointSize;  // x, y, pressure
constexpr uint16_t polygonPoint = 2 * wordField;        // x, y

// Whether a shared picture applies the record or reads past it.
constexpr bool sharedApplies = true;
constexpr bool sharedReadsPast = false;

constexpr TRecordInfo entry(uint16_t kind, const char* name, TRecordLayout layout,
                            uint16_t fixedSize, uint16_t pointSize, TRecordGroup group,
                            bool shared) {
    return {kind, name, layout, fixedSize, pointSize, group, shared};
}

constexpr TRecordInfo fixed(TEventKind kind, const char* name, uint16_t payload, TRecordGroup group,
                            bool shared) {
    return entry(KindValue(kind), name, TRecordLayout::Fixed, payload, 0, group, shared);
}

// Polygons fill through the selection they make; every member applies them.
constexpr TRecordInfo polygon(TEventKind kind, const char* name, uint16_t fixedPart) {
    return entry(KindValue(kind), name, TRecordLayout::Points, fixedPart, polygonPoint,
                 TRecordGroup::Selection, sharedApplies);
}

// The brush block, the first point and the count of the further points.
constexpr uint16_t strokeHeader = brushBlock + strokePoint + wordField;

constexpr TRecordInfo brushStroke(uint16_t brushKind, const char* name) {
    return entry(brushKind, name, TRecordLayout::Stroke, strokeHeader, strokePoint,
                 TRecordGroup::Stroke, sharedApplies);
}

using Group = TRecordGroup;
using Kind = TEventKind;

constexpr auto records = std::to_array<TRecordInfo>({
    brushStroke(kBrushPen, "BrushStroke(pen)"),
    brushStroke(kBrushWatercolour, "BrushStroke(watercolour)"),
    brushStroke(kBrushOldBlur, "BrushStroke(blur)"),
    brushStroke(kBrushEraser, "BrushStroke(eraser)"),
    brushStroke(kBrushNewBlur, "BrushStroke(new blur)"),
    fixed(Kind::AddLayer, "AddLayer", byteField, Group::LayerStructure, sharedReadsPast),
    fixed(Kind::DeleteLayer, "DeleteLayer", byteField, Group::LayerStructure, sharedReadsPast),
    fixed(Kind::CombineVisible, "CombineVisible", 0, Group::LayerStructure, sharedReadsPast),
    fixed(Kind::DuplicateLayer, "DuplicateLayer", byteField, Group::LayerStructure,
          sharedReadsPast),
    fixed(Kind::MoveLayer, "MoveLayer", 2 * byteField, Group::LayerStructure, sharedReadsPast),
    fixed(Kind::MergeDown, "MergeDown", byteField, Group::LayerStructure, sharedReadsPast),
    fixed(Kind::UndoLayer, "UndoLayer", byteField, Group::LayerPixels, sharedApplies),
    // A shared picture gives the member's layer a working slot instead of
    // making it the active layer.
    fixed(Kind::SelectLayer, "SelectLayer", byteField, Group::LayerAttributes, sharedApplies),
    fixed(Kind::SetLayerVisible, "SetLayerVisible", 2 * byteField, Group::LayerAttributes,
          sharedApplies),
    fixed(Kind::SetLayerOpacity, "SetLayerOpacity", 2 * byteField, Group::LayerAttributes,
          sharedApplies),
    fixed(Kind::SetLayerMode, "SetLayerMode", 2 * byteField, Group::LayerAttributes, sharedApplies),
    fixed(Kind::SoloVisible, "SoloVisible", byteField, Group::LayerAttributes, sharedApplies),
    fixed(Kind::LayerUpsideDown, "LayerUpsideDown", byteField, Group::LayerPixels, sharedApplies),
    fixed(Kind::LayerMirror, "LayerMirror", byteField, Group::LayerPixels, sharedApplies),
    fixed(Kind::LayerRotate180, "LayerRotate180", byteField, Group::LayerPixels, sharedApplies),
    fixed(Kind::LayerNegaPosi, "LayerNegaPosi", byteField, Group::LayerPixels, sharedApplies),
    fixed(Kind::ClearLayer, "ClearLayer", byteField, Group::LayerPixels, sharedApplies),
    fixed(Kind::FillSelection, "FillSelection", byteField + colourField, Group::Selection,
          sharedApplies),
    fixed(Kind::OffsetLayer, "OffsetLayer", byteField + 2 * wordField, Group::LayerPixels,
          sharedApplies),
    fixed(Kind::EraseRectangle, "EraseRectangle", byteField + 4 * wordField, Group::LayerPixels,
          sharedApplies),
    fixed(Kind::FillRectangle, "FillRectangle", byteField + 4 * wordField + colourField,
          Group::LayerPixels, sharedApplies),
    polygon(Kind::ErasePolygon, "ErasePolygon", byteField + wordField),
    polygon(Kind::FillPolygonColor, "FillPolygon", byteField + colourField + wordField),
    // The brush block, the brush kind, then both ends.
    fixed(Kind::LineStroke, "LineStroke", brushBlock + wordField + 4 * wordField, Group::Stroke,
          sharedApplies),
    fixed(Kind::NewCanvas, "NewCanvas", 2 * wordField, Group::Canvas, sharedReadsPast),
    fixed(Kind::PaperColor, "PaperColor", colourField, Group::Canvas, sharedReadsPast),
    fixed(Kind::CanvasSize, "CanvasSize", 2 * wordField + byteField, Group::Canvas,
          sharedReadsPast),
    fixed(Kind::CanvasResolution, "CanvasResolution", 2 * wordField, Group::Canvas,
          sharedReadsPast),
    fixed(Kind::CanvasRotateRight, "CanvasRotateRight", 0, Group::Canvas, sharedReadsPast),
    fixed(Kind::CanvasRotateLeft, "CanvasRotateLeft", 0, Group::Canvas, sharedReadsPast),
    fixed(Kind::ForgetUndo, "ForgetUndo", 0, Group::Canvas, sharedReadsPast),
    // One layer's undo steps go, the same on every member.
    fixed(Kind::ForgetLayerUndo, "ForgetLayerUndo", byteField, Group::LayerPixels, sharedApplies),
    fixed(Kind::CanvasVFlip, "CanvasVFlip", 0, Group::Canvas, sharedReadsPast),
    fixed(Kind::CanvasHFlip, "CanvasHFlip", 0, Group::Canvas, sharedReadsPast),
    fixed(Kind::CanvasRotate180, "CanvasRotate180", 0, Group::Canvas, sharedReadsPast),
    fixed(Kind::CanvasNegaPosi, "CanvasNegaPosi", 0, Group::Canvas, sharedReadsPast),
    fixed(Kind::EndOfEvents, "End", 0, Group::End, sharedReadsPast),
});

// Every kind but the end record lies below this; those kinds are found
// through a dense index, which keeps the lookup as cheap as a switch.
constexpr int indexedKinds = 0x300;
constexpr uint8_t noEntry = 0xFF;

constexpr bool tableIsWellFormed() {
    int strokes = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const TRecordInfo& info = records[i];
        if (i > 0 && records[i - 1].FKind >= info.FKind) return false;  // ascending, unique
        if (info.FKind >= indexedKinds && info.FKind != KindValue(TEventKind::EndOfEvents))
            return false;
        // The brush kinds, and only they, are stroke records.
        if (IsBrushKind(info.FKind) != (info.FLayout == TRecordLayout::Stroke)) return false;
        if (info.FLayout == TRecordLayout::Stroke) ++strokes;
        // A counted record ends its fixed part with the count.
        if (info.Counted() && (info.FFixedSize < wordField || info.FPointSize == 0)) return false;
        if (!info.Counted() && info.FPointSize != 0) return false;
    }
    return strokes == kBrushKindCount && records.size() < noEntry &&
           records.back().FKind == KindValue(TEventKind::EndOfEvents);
}
static_assert(tableIsWellFormed());

constexpr std::array<uint8_t, indexedKinds> slotOfKind = [] {
    std::array<uint8_t, indexedKinds> slots{};
    for (uint8_t& slot : slots) slot = noEntry;
    for (size_t i = 0; i + 1 < records.size(); ++i)
        slots[records[i].FKind] = static_cast<uint8_t>(i);
    return slots;
}();

}  // namespace

std::span<const TRecordInfo> RecordKinds() {
    return records;
}

const TRecordInfo* RecordInfo(uint16_t kind) {
    if (kind < indexedKinds) {
        const uint8_t slot = slotOfKind[kind];
        return slot == noEntry ? nullptr : &records[slot];
    }
    return kind == KindValue(TEventKind::EndOfEvents) ? &records.back() : nullptr;
}
