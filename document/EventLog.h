#pragma once
// The event log of one drawing member: every change to a picture is first
// written here as a record (a 16-bit kind and a payload whose layout follows
// from the kind), and the document applies the records one at a time from
// the read cursor. The same bytes are replayed from event files, embedded in
// document files and relayed to the other members of a shared picture.
//
// All values are little-endian; there is no length field and no padding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pixels/ByteBuffer.h"
#include "pixels/ColourGrid.h"

class TStroke;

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

// One polygon vertex as records carry it (integer canvas pixels).
using TEventPoint = TPixelPoint;

// What a look at the bytes of one record says about it.
enum class TRecordCheck {
    Complete,    // the whole record is present; its length is known
    Incomplete,  // the kind is assigned but not all of its bytes are there yet
    Unassigned,  // the kind is not one of the record kinds
};

class TEventLog {
public:
    static constexpr int32_t InitialCapacity = 256000;
    static constexpr int BrushBlockSize = 17;
    static constexpr int PointSize = 6;
    // Fixed part of a stroke record up to and including the count field.
    static constexpr int StrokeHeaderSize = 2 + BrushBlockSize + PointSize + 2;
    // The stroke input closes a record once it holds this many further points.
    static constexpr int MaxStrokePoints = 60001;

    float FScale = 1.0f;      // magnification applied when reading
    TByteBuffer FLog;         // the record bytes; read cursor = interpreter position
    bool FInStroke = false;   // writer: stroke open; reader: stroke being consumed
    int32_t FPointCount = 0;  // writer: points written; reader: points still to read

    TEventLog();
    virtual ~TEventLog();
    TEventLog(const TEventLog&) = delete;
    TEventLog& operator=(const TEventLog&) = delete;

    // ---- Record layout (usable on any bytes, e.g. a file or network data) ----

    // True for the kinds that have a meaning (0..4 and the named kinds).
    static bool IsAssignedKind(uint16_t kind);
    // Looks at the record starting at data[0] with `available` bytes present.
    // On Complete, `length` is the record's total length including its kind.
    // Never reads beyond data[available - 1].
    static TRecordCheck CheckRecord(const uint8_t* data, size_t available, size_t& length);

    // ---- Writers: append at the end of the log ----

    void BeginStrokeRecord(const TStroke& brush, float x, float y, float pressure);
    void AddStrokePoint(const TStroke& brush, float x, float y, float pressure);
    void EndStrokeRecord();

    void PutAddLayer(int mode);
    void PutDeleteLayer(int layer);
    void PutCombineVisible();
    void PutDuplicateLayer(int layer);
    void PutMoveLayer(int from, int to);
    void PutMergeDown(int layer);
    void PutUndoLayer(int layer);
    void PutSelectLayer(int layer);
    void PutSetLayerVisible(int layer, bool visible);
    void PutSetLayerOpacity(int layer, int opacity);
    void PutSetLayerMode(int layer, int mode);
    void PutSoloVisible(int layer);
    void PutLayerUpsideDown(int layer);
    void PutLayerMirror(int layer);
    void PutLayerRotate180(int layer);
    void PutLayerNegaPosi(int layer);
    void PutClearLayer(int layer);
    void PutFillSelection(int layer, uint32_t color);
    void PutOffsetLayer(int layer, int dx, int dy);
    void PutEraseRectangle(int layer, int x, int y, int width, int height);
    void PutFillRectangle(int layer, int x, int y, int width, int height, uint32_t color);
    // At most 65535 points are stored; any beyond that are left out.
    void PutErasePolygon(int layer, const TEventPoint* points, int count);
    void PutFillPolygonColor(int layer, uint32_t color, const TEventPoint* points, int count);
    void PutLineStroke(const TStroke& brush, float x1, float y1, float x2, float y2);
    void PutNewCanvas(int width, int height);
    void PutPaperColor(uint32_t color);
    void PutCanvasSize(int width, int height, int anchor);
    void PutCanvasResolution(int width, int height);
    void PutCanvasRotateRight();
    void PutCanvasRotateLeft();
    void PutForgetUndo();
    void PutForgetLayerUndo(int layer);
    void PutCanvasVFlip();
    void PutCanvasHFlip();
    void PutCanvasRotate180();
    void PutCanvasNegaPosi();

    void AppendEndMark();
    // Removes a trailing end record; does nothing unless the log ends in one.
    void DropEndMark();
    void Clear();

    // ---- Readers: consume at the read cursor ----
    // The interpreter checks that the whole record is present before reading
    // (CheckRecord); bytes missing all the same read as 0 and the cursor never
    // passes the end of the data.
    // Coordinates, offsets, sizes, polygon points and canvas sizes come back as
    // Trunc(stored value x FScale); pressure, colours, layers, modes, opacity
    // and the anchor are returned as stored.

    uint16_t ReadOpcode();
    // Peeks the next kind without consuming it; false with fewer than 2 bytes.
    bool PeekOpcode(uint16_t& kind) const;
    void ReadStrokeHeader(TStroke& brush, float& x, float& y, float& pressure);
    // Returns true when the point was the last of the record.
    bool ReadStrokePoint(float& x, float& y, float& pressure);

    int GetAddLayer();  // blend mode
    int GetDeleteLayer();
    void GetCombineVisible() {}
    int GetDuplicateLayer();
    void GetMoveLayer(int& from, int& to);
    int GetMergeDown();
    int GetUndoLayer();
    int GetSelectLayer();
    void GetSetLayerVisible(int& layer, bool& visible);
    void GetSetLayerOpacity(int& layer, int& opacity);
    void GetSetLayerMode(int& layer, int& mode);
    int GetSoloVisible();
    int GetLayerUpsideDown();
    int GetLayerMirror();
    int GetLayerRotate180();
    int GetLayerNegaPosi();
    int GetClearLayer();
    void GetFillSelection(int& layer, uint32_t& color);
    void GetOffsetLayer(int& layer, int& dx, int& dy);
    void GetEraseRectangle(int& layer, int& x, int& y, int& width, int& height);
    void GetFillRectangle(int& layer, int& x, int& y, int& width, int& height, uint32_t& color);
    // The points are only as many as the data really holds.
    void GetErasePolygon(int& layer, std::vector<TEventPoint>& points);
    void GetFillPolygonColor(int& layer, uint32_t& color, std::vector<TEventPoint>& points);
    // Loads the brush block into the brush and sets its kind.
    void GetLineStroke(TStroke& brush, float& x1, float& y1, float& x2, float& y2);
    void GetNewCanvas(int& width, int& height);
    uint32_t GetPaperColor();
    void GetCanvasSize(int& width, int& height, int& anchor);
    void GetCanvasResolution(int& width, int& height);
    void GetCanvasRotateRight() {}
    void GetCanvasRotateLeft() {}
    void GetForgetUndo() {}
    int GetForgetLayerUndo();
    void GetCanvasVFlip() {}
    void GetCanvasHFlip() {}
    void GetCanvasRotate180() {}
    void GetCanvasNegaPosi() {}

    // ---- Whole stream ----

    // Checks a record stream: it starts with NewCanvas, every record is
    // complete and of an assigned kind, and an end record is reached. On
    // success the records up to and including the end record become the log
    // (read cursor 0, FInStroke cleared); bytes after the end record are not
    // taken. On failure the log is left as it was.
    bool Validate(const uint8_t* data, size_t size);
    bool Validate(const TByteBuffer& source);
    // Reads a whole event file and validates it; false for a missing or
    // unreadable file too.
    bool LoadEventFile(const std::string& path);
    // Writes the records from the start of the log up to and including its end
    // record. The file is written beside the target and renamed over it, so a
    // failed save leaves any previous file untouched. False when the log has no
    // end record, holds an unassigned kind or the file cannot be written.
    bool SaveEventFile(const std::string& path);
    // Read cursor as a percentage of the log length; 100 for an empty log.
    float Progress() const;

    // Length of the valid records at the start of `data` (through the end
    // record), or 0 when the stream is not valid by the rules of Validate.
    static size_t ValidLength(const uint8_t* data, size_t size);

private:
    void putKind(TEventKind kind);
    void putByte(int value);
    void putWord(int value);
    void putColor(uint32_t color);
    void putBrushBlock(const TStroke& brush);
    void putPoint(float x, float y, float pressure);
    void putPolygon(const TEventPoint* points, int count);

    size_t remaining() const;
    uint8_t getByte();
    uint16_t getWord();
    int16_t getSmallInt();
    int getScaled();          // Trunc(i16 x FScale)
    int getScaledUnsigned();  // Trunc(u16 x FScale)
    uint32_t getColor();
    void getBrushBlock(TStroke& brush);
    void getPoint(float& x, float& y, float& pressure);
    void getPolygon(std::vector<TEventPoint>& points);
};
