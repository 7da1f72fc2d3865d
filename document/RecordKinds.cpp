#include "document/RecordKinds.h"

#include <array>

#include "brush/Stroke.h"
#include "document/EventLog.h"
#include "layers/Layer.h"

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

using Group = TRecordGroup;
using Kind = TEventKind;
using Reach = TLayerReach;

constexpr TRecordInfo entry(uint16_t kind, const char* name, TRecordLayout layout,
                            uint16_t fixedSize, uint16_t pointSize, TRecordGroup group, bool shared,
                            TLayerReach reach) {
    return {kind, name, layout, fixedSize, pointSize, group, shared, reach, {}};
}

constexpr TRecordInfo fixed(TEventKind kind, const char* name, uint16_t payload, TRecordGroup group,
                            bool shared, TLayerReach reach) {
    return entry(KindValue(kind), name, TRecordLayout::Fixed, payload, 0, group, shared, reach);
}

// The records of one layer name it in their first payload byte.
constexpr TRecordInfo ofLayer(TEventKind kind, const char* name, uint16_t payload,
                              TRecordGroup group) {
    return fixed(kind, name, payload, group, sharedApplies, Reach::NamedLayer);
}

// Layer structure and whole-picture records: a shared picture reads past them.
constexpr TRecordInfo ofStack(TEventKind kind, const char* name, uint16_t payload,
                              TRecordGroup group) {
    return fixed(kind, name, payload, group, sharedReadsPast, Reach::EveryLayer);
}

// The entry with its one field limited to 0..highest.
constexpr TRecordInfo limited(TRecordInfo info, uint16_t offset, uint16_t size, uint16_t highest,
                              const char* field) {
    info.FRange = {static_cast<uint8_t>(offset), static_cast<uint8_t>(size), highest, field};
    return info;
}

// Polygons fill through the selection they make; every member applies them.
constexpr TRecordInfo polygon(TEventKind kind, const char* name, uint16_t fixedPart) {
    return entry(KindValue(kind), name, TRecordLayout::Points, fixedPart, polygonPoint,
                 TRecordGroup::Selection, sharedApplies, Reach::NamedLayer);
}

// The brush block, the first point and the count of the further points.
constexpr uint16_t strokeHeader = brushBlock + strokePoint + wordField;

constexpr TRecordInfo brushStroke(uint16_t brushKind, const char* name) {
    return entry(brushKind, name, TRecordLayout::Stroke, strokeHeader, strokePoint,
                 TRecordGroup::Stroke, sharedApplies, Reach::NamedLayer);
}

// The highest values of the limited fields: the document file stores blend
// modes 0..3 (3 travels in records and files but is never drawn), a layer is
// visible or not, and there are five brushes.
constexpr uint16_t highestMode = LayerModeHidden;
constexpr uint16_t highestFlag = 1;
constexpr uint16_t highestBrushKind = kBrushKindCount - 1;

constexpr auto records = std::to_array<TRecordInfo>({
    brushStroke(kBrushPen, "BrushStroke(pen)"),
    brushStroke(kBrushWatercolour, "BrushStroke(watercolour)"),
    brushStroke(kBrushOldBlur, "BrushStroke(blur)"),
    brushStroke(kBrushEraser, "BrushStroke(eraser)"),
    brushStroke(kBrushNewBlur, "BrushStroke(new blur)"),
    limited(ofStack(Kind::AddLayer, "AddLayer", byteField, Group::LayerStructure), 0, byteField,
            highestMode, "blend mode"),
    ofStack(Kind::DeleteLayer, "DeleteLayer", byteField, Group::LayerStructure),
    ofStack(Kind::CombineVisible, "CombineVisible", 0, Group::LayerStructure),
    ofStack(Kind::DuplicateLayer, "DuplicateLayer", byteField, Group::LayerStructure),
    ofStack(Kind::MoveLayer, "MoveLayer", 2 * byteField, Group::LayerStructure),
    ofStack(Kind::MergeDown, "MergeDown", byteField, Group::LayerStructure),
    ofLayer(Kind::UndoLayer, "UndoLayer", byteField, Group::LayerPixels),
    // A shared picture gives the member's layer a working slot instead of
    // making it the active layer; no layer changes, on any copy.
    fixed(Kind::SelectLayer, "SelectLayer", byteField, Group::LayerAttributes, sharedApplies,
          Reach::NoLayer),
    limited(
        ofLayer(Kind::SetLayerVisible, "SetLayerVisible", 2 * byteField, Group::LayerAttributes),
        byteField, byteField, highestFlag, "visibility flag"),
    ofLayer(Kind::SetLayerOpacity, "SetLayerOpacity", 2 * byteField, Group::LayerAttributes),
    limited(ofLayer(Kind::SetLayerMode, "SetLayerMode", 2 * byteField, Group::LayerAttributes),
            byteField, byteField, highestMode, "blend mode"),
    // Sets the visibility of every layer, the other members' too.
    fixed(Kind::SoloVisible, "SoloVisible", byteField, Group::LayerAttributes, sharedApplies,
          Reach::EveryLayer),
    ofLayer(Kind::LayerUpsideDown, "LayerUpsideDown", byteField, Group::LayerPixels),
    ofLayer(Kind::LayerMirror, "LayerMirror", byteField, Group::LayerPixels),
    ofLayer(Kind::LayerRotate180, "LayerRotate180", byteField, Group::LayerPixels),
    ofLayer(Kind::LayerNegaPosi, "LayerNegaPosi", byteField, Group::LayerPixels),
    ofLayer(Kind::ClearLayer, "ClearLayer", byteField, Group::LayerPixels),
    ofLayer(Kind::FillSelection, "FillSelection", byteField + colourField, Group::Selection),
    ofLayer(Kind::OffsetLayer, "OffsetLayer", byteField + 2 * wordField, Group::LayerPixels),
    ofLayer(Kind::EraseRectangle, "EraseRectangle", byteField + 4 * wordField, Group::LayerPixels),
    ofLayer(Kind::FillRectangle, "FillRectangle", byteField + 4 * wordField + colourField,
            Group::LayerPixels),
    polygon(Kind::ErasePolygon, "ErasePolygon", byteField + wordField),
    polygon(Kind::FillPolygonColor, "FillPolygon", byteField + colourField + wordField),
    // The brush block, the brush kind, then both ends. A kind outside the
    // five brushes would leave the brush as the member's last stroke had
    // it, which a replay with one brush for everybody does not know.
    limited(ofLayer(Kind::LineStroke, "LineStroke", brushBlock + wordField + 4 * wordField,
                    Group::Stroke),
            brushBlock, wordField, highestBrushKind, "brush kind"),
    ofStack(Kind::NewCanvas, "NewCanvas", 2 * wordField, Group::Canvas),
    ofStack(Kind::PaperColor, "PaperColor", colourField, Group::Canvas),
    ofStack(Kind::CanvasSize, "CanvasSize", 2 * wordField + byteField, Group::Canvas),
    ofStack(Kind::CanvasResolution, "CanvasResolution", 2 * wordField, Group::Canvas),
    ofStack(Kind::CanvasRotateRight, "CanvasRotateRight", 0, Group::Canvas),
    ofStack(Kind::CanvasRotateLeft, "CanvasRotateLeft", 0, Group::Canvas),
    ofStack(Kind::ForgetUndo, "ForgetUndo", 0, Group::Canvas),
    // One layer's undo steps go, the same on every member.
    ofLayer(Kind::ForgetLayerUndo, "ForgetLayerUndo", byteField, Group::LayerPixels),
    ofStack(Kind::CanvasVFlip, "CanvasVFlip", 0, Group::Canvas),
    ofStack(Kind::CanvasHFlip, "CanvasHFlip", 0, Group::Canvas),
    ofStack(Kind::CanvasRotate180, "CanvasRotate180", 0, Group::Canvas),
    ofStack(Kind::CanvasNegaPosi, "CanvasNegaPosi", 0, Group::Canvas),
    fixed(Kind::EndOfEvents, "End", 0, Group::End, sharedReadsPast, Reach::NoLayer),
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
        // A limited field is a byte or a word inside the fixed payload.
        const TFieldRange& range = info.FRange;
        if (range.FSize != 0 && ((range.FSize != byteField && range.FSize != wordField) ||
                                 range.FOffset + range.FSize > info.FFixedSize))
            return false;
        // The layer a record names is its first payload byte.
        if (info.FReach == TLayerReach::NamedLayer && info.FFixedSize < byteField) return false;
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

uint32_t RangeFieldValue(const TRecordInfo& info, const uint8_t* record) {
    const TFieldRange& range = info.FRange;
    if (range.FSize == 0 || record == nullptr) return 0;
    const uint8_t* field = record + sizeof(uint16_t) + range.FOffset;
    return range.FSize == byteField ? field[0] : static_cast<uint32_t>(field[0] | field[1] << 8);
}

bool RangeFieldValid(const TRecordInfo& info, const uint8_t* record) {
    return RangeFieldValue(info, record) <= info.FRange.FHighest;
}

const TRecordInfo* RecordInfo(uint16_t kind) {
    if (kind < indexedKinds) {
        const uint8_t slot = slotOfKind[kind];
        return slot == noEntry ? nullptr : &records[slot];
    }
    return kind == KindValue(TEventKind::EndOfEvents) ? &records.back() : nullptr;
}
