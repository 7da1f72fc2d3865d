#pragma once
// The record kinds of the event log and the one table that says, for each
// kind, what a reader needs to know before it looks at the payload: its name,
// how the record's length follows from its bytes, the group of records it
// belongs to (which is how the document's interpreter picks its handler),
// whether a shared picture applies it, which layers it changes and which of
// its fields takes only some values. The validator, the interpreter and the
// command-line tool all read this table, so a kind is described once.
#include <cstdint>
#include <span>

// Record kinds. Kinds 0..4 are brush strokes whose kind is the brush kind.
enum class TEventKind : uint16_t {
    BrushStroke = 0,  // 0..4: pen, watercolour, blur, eraser, new blur
    AddLayer = 256,
    DeleteLayer = 257,
    CombineVisible = 258,
    DuplicateLayer = 259,
    MoveLayer = 260,
    MergeDown = 261,
    UndoLayer = 272,
    SelectLayer = 273,
    SetLayerVisible = 274,
    SetLayerOpacity = 275,
    SetLayerMode = 276,
    SoloVisible = 277,
    LayerUpsideDown = 288,
    LayerMirror = 289,
    LayerRotate180 = 290,
    LayerNegaPosi = 291,
    ClearLayer = 292,
    FillSelection = 293,
    OffsetLayer = 294,
    EraseRectangle = 295,
    FillRectangle = 296,
    ErasePolygon = 297,
    FillPolygonColor = 304,
    LineStroke = 305,
    NewCanvas = 512,
    PaperColor = 513,
    CanvasSize = 514,
    CanvasResolution = 515,
    CanvasRotateRight = 516,
    CanvasRotateLeft = 517,
    ForgetUndo = 518,
    ForgetLayerUndo = 519,
    CanvasVFlip = 528,
    CanvasHFlip = 529,
    CanvasRotate180 = 530,
    CanvasNegaPosi = 531,
    EndOfEvents = 0xFFFF,
};

constexpr uint16_t KindValue(TEventKind kind) {
    return static_cast<uint16_t>(kind);
}

// How the length of a record follows from its bytes. There is no length
// field: a record is its 16-bit kind and a payload whose size the kind gives.
enum class TRecordLayout : uint8_t {
    Fixed,   // the payload always has FFixedSize bytes
    Points,  // FFixedSize bytes ending in a u16 count, then that many polygon points
    Stroke,  // a brush stroke: brush block, first point and a u16 count of the further points
};

// What a record changes, which decides who applies it and what it reports.
enum class TRecordGroup : uint8_t {
    Stroke,           // brush strokes and line strokes: a brush draws on its layer
    LayerStructure,   // layers added, removed, moved or merged
    LayerAttributes,  // the active layer, visibility, opacity, blend mode
    LayerPixels,      // one layer's pixels (or its undo steps) changed directly
    Selection,        // one layer filled through the selection or a polygon made one
    Canvas,           // the whole picture: its size, paper, orientation, undo steps
    End,              // the end record
};

// Which layers a record changes, which decides in a shared picture whose
// records are taken: a member changes only the layers of its own block.
enum class TLayerReach : uint8_t {
    NoLayer,     // no layer's pixels or settings (the choice of the active layer, the end)
    NamedLayer,  // the layer named in the byte after the kind (a stroke's brush block's first byte)
    EveryLayer,  // every layer, or the stack as a whole
};

// The one payload field of a kind whose value is limited to 0..FHighest,
// since the document file or the interpreter can hold no other: a blend
// mode (the file stores modes 0..3), a visibility flag (0 or 1), a line
// stroke's brush kind (0..4). FSize 0: the kind has no such field; every
// value of its other fields is stored and applied as it is.
struct TFieldRange {
    uint8_t FOffset = 0;  // payload bytes in front of the field
    uint8_t FSize = 0;    // 1 (u8) or 2 (u16); 0 for none
    uint16_t FHighest = 0;
    const char* FName = nullptr;  // as the command-line tool names it
};

struct TRecordInfo {
    uint16_t FKind;
    const char* FName;  // as the command-line tool lists it
    TRecordLayout FLayout;
    // Payload bytes after the kind; for the counted layouts the part up to
    // and including the u16 count, which is its last field.
    uint16_t FFixedSize;
    uint16_t FPointSize;  // bytes of one counted point; 0 for a fixed payload
    TRecordGroup FGroup;
    // A shared picture applies the record; otherwise every member's copy
    // reads past it, since the layer structure and the whole picture are set
    // up alike for all members and must stay that way.
    bool FShared;
    TLayerReach FReach;
    TFieldRange FRange;

    constexpr bool Counted() const { return FLayout != TRecordLayout::Fixed; }
};

// Every assigned kind, in ascending order of kind.
std::span<const TRecordInfo> RecordKinds();
// The entry of a kind; none for a kind that is not assigned.
const TRecordInfo* RecordInfo(uint16_t kind);
// The value of the kind's limited field in a whole record that starts with
// its kind; 0 for a kind without one.
uint32_t RangeFieldValue(const TRecordInfo& info, const uint8_t* record);
// The record's limited field holds a value the picture can take (always
// true for a kind without one). The record must be whole.
bool RangeFieldValid(const TRecordInfo& info, const uint8_t* record);
