#pragma once
// The event log of one drawing member: every change to a picture is first
// written here as a record (a 16-bit kind and a payload whose layout follows
// from the kind), and the document applies the records one at a time from
// the read cursor. The same bytes are replayed from event files, embedded in
// document files and relayed to the other members of a shared picture. The
// kinds and their layouts are in document/RecordKinds.h.
//
// All values are little-endian; there is no length field and no padding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "document/RecordKinds.h"
#include "pixels/ByteBuffer.h"
#include "pixels/ColourGrid.h"

class TStroke;

// One polygon vertex as records carry it (integer canvas pixels).
using TEventPoint = TPixelPoint;

// What a look at the bytes of one record says about it.
enum class TRecordCheck {
    Complete,    // the whole record is present; its length is known
    Incomplete,  // the kind is assigned but not all of its bytes are there yet
    Unassigned,  // the kind is not one of the record kinds
    // The whole record is present and its length known, but a field holds a
    // value the document file cannot store or the interpreter cannot apply
    // (see TFieldRange): no reader takes it or anything after it.
    OutOfRange,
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

    // True for the kinds that have a meaning (those of the record table).
    static bool IsAssignedKind(uint16_t kind);
    // Looks at the record starting at data[0] with `available` bytes present.
    // On Complete and OutOfRange, `length` is the record's total length
    // including its kind. Never reads beyond data[available - 1].
    static TRecordCheck CheckRecord(const uint8_t* data, size_t available, size_t& length);

    // ---- Writers: append at the end of the log ----

    // What a stroke record keeps of a point and of a brush: the values every
    // reader gets back at scale 1 (whole pixels, pressure in 1/1024 steps,
    // brush numbers in 1/256 steps). A stroke painted while it is recorded
    // paints these, so it looks exactly as every replay of its record.
    static void KeepStoredValues(float& x, float& y, float& pressure);
    static void KeepStoredValues(TStroke& brush);

    void BeginStrokeRecord(const TStroke& brush, float x, float y, float pressure);
    void AddStrokePoint(const TStroke& brush, float x, float y, float pressure);
    void EndStrokeRecord();

    // Records without a payload, and those whose payload is one layer, are
    // written by the two shapes every record shares.
    void PutAddLayer(int mode);
    void PutDeleteLayer(int layer) { putLayerRecord(TEventKind::DeleteLayer, layer); }
    void PutCombineVisible() { putKind(TEventKind::CombineVisible); }
    void PutDuplicateLayer(int layer) { putLayerRecord(TEventKind::DuplicateLayer, layer); }
    void PutMoveLayer(int from, int to);
    void PutMergeDown(int layer) { putLayerRecord(TEventKind::MergeDown, layer); }
    void PutUndoLayer(int layer) { putLayerRecord(TEventKind::UndoLayer, layer); }
    void PutSelectLayer(int layer) { putLayerRecord(TEventKind::SelectLayer, layer); }
    void PutSetLayerVisible(int layer, bool visible);
    void PutSetLayerOpacity(int layer, int opacity);
    void PutSetLayerMode(int layer, int mode);
    void PutSoloVisible(int layer) { putLayerRecord(TEventKind::SoloVisible, layer); }
    void PutLayerUpsideDown(int layer) { putLayerRecord(TEventKind::LayerUpsideDown, layer); }
    void PutLayerMirror(int layer) { putLayerRecord(TEventKind::LayerMirror, layer); }
    void PutLayerRotate180(int layer) { putLayerRecord(TEventKind::LayerRotate180, layer); }
    void PutLayerNegaPosi(int layer) { putLayerRecord(TEventKind::LayerNegaPosi, layer); }
    void PutClearLayer(int layer) { putLayerRecord(TEventKind::ClearLayer, layer); }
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
    void PutCanvasRotateRight() { putKind(TEventKind::CanvasRotateRight); }
    void PutCanvasRotateLeft() { putKind(TEventKind::CanvasRotateLeft); }
    void PutForgetUndo() { putKind(TEventKind::ForgetUndo); }
    void PutForgetLayerUndo(int layer) { putLayerRecord(TEventKind::ForgetLayerUndo, layer); }
    void PutCanvasVFlip() { putKind(TEventKind::CanvasVFlip); }
    void PutCanvasHFlip() { putKind(TEventKind::CanvasHFlip); }
    void PutCanvasRotate180() { putKind(TEventKind::CanvasRotate180); }
    void PutCanvasNegaPosi() { putKind(TEventKind::CanvasNegaPosi); }

    void AppendEndMark() { putKind(TEventKind::EndOfEvents); }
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

    int GetAddLayer() { return getByte(); }  // blend mode
    int GetDeleteLayer() { return getByte(); }
    void GetCombineVisible() {}
    int GetDuplicateLayer() { return getByte(); }
    void GetMoveLayer(int& from, int& to);
    int GetMergeDown() { return getByte(); }
    int GetUndoLayer() { return getByte(); }
    int GetSelectLayer() { return getByte(); }
    void GetSetLayerVisible(int& layer, bool& visible);
    void GetSetLayerOpacity(int& layer, int& opacity);
    void GetSetLayerMode(int& layer, int& mode);
    int GetSoloVisible() { return getByte(); }
    int GetLayerUpsideDown() { return getByte(); }
    int GetLayerMirror() { return getByte(); }
    int GetLayerRotate180() { return getByte(); }
    int GetLayerNegaPosi() { return getByte(); }
    int GetClearLayer() { return getByte(); }
    void GetFillSelection(int& layer, uint32_t& color);
    void GetOffsetLayer(int& layer, int& dx, int& dy);
    void GetEraseRectangle(int& layer, int& x, int& y, int& width, int& height);
    void GetFillRectangle(int& layer, int& x, int& y, int& width, int& height, uint32_t& color);
    // The points are only as many as the data really holds.
    void GetErasePolygon(int& layer, std::vector<TEventPoint>& points);
    void GetFillPolygonColor(int& layer, uint32_t& color, std::vector<TEventPoint>& points);
    // Loads the brush block into the brush and sets its kind.
    void GetLineStroke(TStroke& brush, float& x1, float& y1, float& x2, float& y2);
    void GetNewCanvas(int& width, int& height) { getCanvasSize(width, height); }
    uint32_t GetPaperColor() { return getColor(); }
    void GetCanvasSize(int& width, int& height, int& anchor);
    void GetCanvasResolution(int& width, int& height) { getCanvasSize(width, height); }
    void GetCanvasRotateRight() {}
    void GetCanvasRotateLeft() {}
    void GetForgetUndo() {}
    int GetForgetLayerUndo() { return getByte(); }
    void GetCanvasVFlip() {}
    void GetCanvasHFlip() {}
    void GetCanvasRotate180() {}
    void GetCanvasNegaPosi() {}

    // ---- Whole stream ----

    // Checks a record stream: it starts with NewCanvas, every record is
    // complete, of an assigned kind and with its fields in range, and an end
    // record is reached. On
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
    // Rewrites the log's records with the values a reader at FScale gets
    // from them (coordinates, offsets, sizes, polygon points, canvas sizes
    // and brush widths; everything else stays as it is), then sets FScale
    // to 1: the log then reads at scale 1 as it read before, so it describes
    // the picture a scaled replay of it made. The walk stops at the end
    // record or at anything that is not a complete record of an assigned
    // kind. False when some value cannot be stored exactly (beyond a 16-bit
    // field, a width between two 1/256 steps); such a value is stored as
    // near as the field allows, and the log no longer reproduces the picture.
    bool StoreScaledValues();
    // Read cursor as a percentage of the log length; 100 for an empty log.
    float Progress() const;

    // Length of the valid records at the start of `data` (through the end
    // record), or 0 when the stream is not valid by the rules of Validate.
    static size_t ValidLength(const uint8_t* data, size_t size);

private:
    void putKind(TEventKind kind);
    void putLayerRecord(TEventKind kind, int layer);
    void putByte(int value);
    void putWord(int value);
    void putSmallInt(float value);  // truncated toward zero, saturated to 16 bits
    void putColor(uint32_t color);
    void putMode(int mode);
    void putBrushKind(const TStroke& brush);
    void putBrushBlock(const TStroke& brush);
    void putPoint(float x, float y, float pressure);
    void putRectangle(int x, int y, int width, int height);
    void putPolygon(const TEventPoint* points, int count);
    void putCanvasSize(int width, int height);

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
    void getCanvasSize(int& width, int& height);
};
