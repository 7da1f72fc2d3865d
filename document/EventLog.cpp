/*
 * Packs drawing actions into a byte stream of records, each a u16 kind and its payload, and takes
 * them apart again through one shared buffer with separate write and read cursors. The put helpers
 * and their get counterparts mirror each other field by field, so a change of order or width on
 * one side must be made on the other. CheckRecord measures a single record from its kind, and the
 * validating and rescaling walks step from record to record with it. A stroke is written as begin,
 * points, end and read as header, then points, with FPointCount and FInStroke holding its state in
 * both directions.
 */
#include "document/EventLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "brush/Stroke.h"
#include "layers/Layer.h"

namespace {

constexpr int maxWord = std::numeric_limits<uint16_t>::max();
constexpr int kindSize = 2;   // the u16 kind in front of every payload
constexpr int countSize = 2;  // the u16 count that ends a counted record's fixed part
// Brush numbers are stored in 1/256 steps, pressure in 1/1024 steps.
constexpr float brushValueScale = 256.0f;
// At these scales a u16 brush number reaches about 255.996 (65535 / 256) and an i16 pressure about
// 31.999 (32767 / 1024); larger values saturate when stored.
constexpr float pressureScale = 1024.0f;
// The three switches of a brush block's flag byte.
constexpr uint8_t flagIfSize = 1;
constexpr uint8_t flagIfTransparency = 2;
constexpr uint8_t flagIfEdge = 4;
// A polygon point: x and y as i16.
constexpr size_t polygonPointSize = 4;

// Truncation toward zero into a 16-bit field. Values that do not fit (or are
// not numbers) saturate instead of wrapping, so a stray coordinate far off the
// canvas stays far off the canvas.
int16_t truncSmallInt(float value) {
    // The limits are tested before the cast because converting a float that does not fit the
    // integer type is undefined in C++. 12.9 becomes 12, -12.9 becomes -12 and 40000 becomes
    // 32767.
    constexpr int16_t lowest = std::numeric_limits<int16_t>::min();
    constexpr int16_t highest = std::numeric_limits<int16_t>::max();
    if (std::isnan(value)) return 0;
    if (value >= static_cast<float>(highest)) return highest;
    if (value <= static_cast<float>(lowest)) return lowest;
    return static_cast<int16_t>(static_cast<int32_t>(value));
}

uint16_t truncWord(float value) {
    // Negative values end at 0 here rather than wrapping to a large unsigned number.
    if (std::isnan(value) || value <= 0.0f) return 0;
    if (value >= static_cast<float>(maxWord)) return maxWord;
    return static_cast<uint16_t>(static_cast<int32_t>(value));
}

// Low byte first, put together from single bytes, so neither the alignment of data nor the byte
// order of the machine matters. The caller must have made sure that two bytes are present.
uint16_t readWordAt(const uint8_t* data) {
    return static_cast<uint16_t>(data[0] | (data[1] << 8));
}

}  // namespace

TEventLog::TEventLog() : FLog(InitialCapacity) {}

TEventLog::~TEventLog() = default;

// ---- Record layout ----

bool TEventLog::IsAssignedKind(uint16_t kind) {
    return RecordInfo(kind) != nullptr;
}

// Measures and checks the record at data. length stays 0 when the record is incomplete or its kind
// is unassigned, and is the full size, kind included, when it is complete or merely out of range.
TRecordCheck TEventLog::CheckRecord(const uint8_t* data, size_t available, size_t& length) {
    length = 0;
    if (available < kindSize) return TRecordCheck::Incomplete;
    const TRecordInfo* info = RecordInfo(readWordAt(data));
    if (info == nullptr) return TRecordCheck::Unassigned;
    size_t total = kindSize + static_cast<size_t>(info->FFixedSize);
    // The fixed part must be present before the count inside it may be read.
    if (available < total) return TRecordCheck::Incomplete;
    if (info->Counted()) {
        // The count is the last field of the fixed part. An ErasePolygon with 3 points has 2 bytes
        // of kind, 3 of fixed part (layer and count) and 3 * 4 of points, so total ends at 17.
        const size_t count = readWordAt(data + total - countSize);
        total += count * info->FPointSize;
        if (available < total) return TRecordCheck::Incomplete;
    }
    length = total;
    // The range check comes last because it reads payload bytes, which are known to be present
    // only now.
    return RangeFieldValid(*info, data) ? TRecordCheck::Complete : TRecordCheck::OutOfRange;
}

// Returns the number of bytes from the first record through the end record, or 0 if the stream is
// not acceptable. Bytes after the end record are neither checked nor counted.
size_t TEventLog::ValidLength(const uint8_t* data, size_t size) {
    if (data == nullptr) return 0;
    size_t position = 0;
    bool first = true;
    for (;;) {
        // The subtraction cannot wrap: CheckRecord accepts a record only if it fits in the bytes
        // left, so position never passes size.
        if (size - position < kindSize) return 0;  // no end record
        size_t length = 0;
        if (CheckRecord(data + position, size - position, length) != TRecordCheck::Complete)
            return 0;
        const uint16_t kind = readWordAt(data + position);
        // A stream that holds nothing but an end record is refused here too, since its first kind
        // is not NewCanvas.
        if (first && kind != KindValue(TEventKind::NewCanvas)) return 0;
        first = false;
        position += length;
        if (kind == KindValue(TEventKind::EndOfEvents)) return position;
    }
}

// ---- Writers ----

void TEventLog::putKind(TEventKind kind) {
    FLog.WriteWord(KindValue(kind));
}

void TEventLog::putLayerRecord(TEventKind kind, int layer) {
    putKind(kind);
    putByte(layer);
}

// Keeps the low eight bits only, so a value that has to saturate is clamped by the caller first,
// as PutSetLayerOpacity does.
void TEventLog::putByte(int value) {
    FLog.WriteByte(static_cast<uint8_t>(value));
}

void TEventLog::putWord(int value) {
    FLog.WriteWord(static_cast<uint16_t>(value));
}

void TEventLog::putSmallInt(float value) {
    FLog.WriteSmallInt(truncSmallInt(value));
}

// Stores 0x00RRGGBB as R, G, B; the top eight bits are dropped.
void TEventLog::putColor(uint32_t color) {
    putByte((color >> 16) & 0xFF);
    putByte((color >> 8) & 0xFF);
    putByte(color & 0xFF);
}

void TEventLog::putMode(int mode) {
    // A mode outside the known ones is stored as the standard layer.
    putByte(mode >= LayerModeMultiply && mode <= LayerModeHidden ? mode : LayerModeMultiply);
}

// In a stroke record this word is the record's own kind, so the brush kind doubles as the opcode.
// In a LineStroke it is an ordinary field behind the brush block.
void TEventLog::putBrushKind(const TStroke& brush) {
    const int kind = brush.Kind();
    putWord(kind < 0 ? 0 : kind);
}

// Writes 17 bytes: layer, three colour bytes, flags and six u16 numbers. getBrushBlock reads them
// in this order, and brushWidthAt relies on WIDTH being the second of the numbers.
void TEventLog::putBrushBlock(const TStroke& brush) {
    putByte(brush.FLayer);
    putColor(brush.FColor);
    putByte((brush.FIfSize ? flagIfSize : 0) | (brush.FIfTransparency ? flagIfTransparency : 0) |
            (brush.FIfEdge ? flagIfEdge : 0));
    for (float value :
         {brush.FMin, brush.FWidth, brush.FGamma, brush.FEffect, brush.FEnv, brush.FSpeed})
        FLog.WriteWord(truncWord(value * brushValueScale));
}

void TEventLog::putPoint(float x, float y, float pressure) {
    putSmallInt(x);
    putSmallInt(y);
    putSmallInt(pressure * pressureScale);
}

// Going through float lets putSmallInt saturate the integers; values within the i16 range pass
// through float unchanged.
void TEventLog::putRectangle(int x, int y, int width, int height) {
    for (int value : {x, y, width, height}) putSmallInt(static_cast<float>(value));
}

void TEventLog::putPolygon(const TEventPoint* points, int count) {
    // A null pointer or a negative count gives a valid record with no points. The clamped number
    // is used for both the count field and the loop, so the two cannot disagree.
    const int stored = points == nullptr ? 0 : std::clamp(count, 0, maxWord);
    putWord(stored);
    for (int i = 0; i < stored; ++i) {
        putSmallInt(static_cast<float>(points[i].x));
        putSmallInt(static_cast<float>(points[i].y));
    }
}

void TEventLog::putCanvasSize(int width, int height) {
    putWord(std::clamp(width, 0, maxWord));
    putWord(std::clamp(height, 0, maxWord));
}

// Replaces the values by what a reader at scale 1 would get back from the log, so drawing with
// them matches a later replay. A pressure of 0.3 becomes 307 / 1024, about 0.2998.
void TEventLog::KeepStoredValues(float& x, float& y, float& pressure) {
    x = static_cast<float>(truncSmallInt(x));
    y = static_cast<float>(truncSmallInt(y));
    pressure = static_cast<float>(truncSmallInt(pressure * pressureScale)) / pressureScale;
}

// Does the same for a brush: a width of 2.7 is 691.2 steps, is stored as 691 and comes back as
// 2.69921875. The three switches need no treatment, as a single bit holds each exactly.
void TEventLog::KeepStoredValues(TStroke& brush) {
    const auto stored = [](float value) {
        return static_cast<float>(truncWord(value * brushValueScale)) / brushValueScale;
    };
    brush.SetLayer(static_cast<uint8_t>(brush.FLayer));
    brush.SetColor(brush.FColor & 0xFFFFFF);
    brush.SetMin(stored(brush.FMin));
    brush.SetWidth(stored(brush.FWidth));
    brush.SetGamma(stored(brush.FGamma));
    brush.SetEffect(stored(brush.FEffect));
    brush.SetEnv(stored(brush.FEnv));
    brush.SetSpeed(stored(brush.FSpeed));
}

// Opens a stroke record with its first point, which the count does not include. Until
// EndStrokeRecord nothing but AddStrokePoint may write to the log, because the count field is
// found again by its distance from the write position.
void TEventLog::BeginStrokeRecord(const TStroke& brush, float x, float y, float pressure) {
    putBrushKind(brush);
    putBrushBlock(brush);
    putPoint(x, y, pressure);
    putWord(0);  // count placeholder, patched by EndStrokeRecord
    FPointCount = 0;
    FInStroke = true;
}

void TEventLog::AddStrokePoint(const TStroke& brush, float x, float y, float pressure) {
    // The count field holds 16 bits; the stroke input closes a record long
    // before that, and points beyond it would make the record unreadable.
    if (!FInStroke || FPointCount >= maxWord) return;
    putPoint(x, y, pressure);
    ++FPointCount;
}

void TEventLog::EndStrokeRecord() {
    if (!FInStroke) return;
    // Back over the points to the count field in front of them.
    const int32_t distance = PointSize * FPointCount + countSize;
    // With 3 further points of 6 bytes each, the count field starts 3 * 6 + 2 = 20 bytes before
    // the write position.
    FLog.WriteWord(static_cast<uint16_t>(FPointCount), -distance);
    FInStroke = false;
}

void TEventLog::PutAddLayer(int mode) {
    putKind(TEventKind::AddLayer);
    putMode(mode);
}

void TEventLog::PutMoveLayer(int from, int to) {
    putKind(TEventKind::MoveLayer);
    putByte(from);
    putByte(to);
}

void TEventLog::PutSetLayerVisible(int layer, bool visible) {
    putLayerRecord(TEventKind::SetLayerVisible, layer);
    putByte(visible ? 1 : 0);
}

void TEventLog::PutSetLayerOpacity(int layer, int opacity) {
    putLayerRecord(TEventKind::SetLayerOpacity, layer);
    // Clamping comes before the narrowing to a byte; without it an opacity of 300 would be stored
    // as 44 instead of 255.
    putByte(std::clamp(opacity, 0, 255));
}

void TEventLog::PutSetLayerMode(int layer, int mode) {
    putLayerRecord(TEventKind::SetLayerMode, layer);
    putMode(mode);
}

void TEventLog::PutFillSelection(int layer, uint32_t color) {
    putLayerRecord(TEventKind::FillSelection, layer);
    putColor(color);
}

void TEventLog::PutOffsetLayer(int layer, int dx, int dy) {
    putLayerRecord(TEventKind::OffsetLayer, layer);
    putSmallInt(static_cast<float>(dx));
    putSmallInt(static_cast<float>(dy));
}

void TEventLog::PutEraseRectangle(int layer, int x, int y, int width, int height) {
    putLayerRecord(TEventKind::EraseRectangle, layer);
    putRectangle(x, y, width, height);
}

void TEventLog::PutFillRectangle(int layer, int x, int y, int width, int height, uint32_t color) {
    putLayerRecord(TEventKind::FillRectangle, layer);
    putRectangle(x, y, width, height);
    putColor(color);
}

void TEventLog::PutErasePolygon(int layer, const TEventPoint* points, int count) {
    putLayerRecord(TEventKind::ErasePolygon, layer);
    putPolygon(points, count);
}

void TEventLog::PutFillPolygonColor(int layer, uint32_t color, const TEventPoint* points,
                                    int count) {
    putLayerRecord(TEventKind::FillPolygonColor, layer);
    putColor(color);
    putPolygon(points, count);
}

// The record has its own kind, so the brush kind has to be stored as a field. It follows the brush
// block, and GetLineStroke expects it there.
void TEventLog::PutLineStroke(const TStroke& brush, float x1, float y1, float x2, float y2) {
    putKind(TEventKind::LineStroke);
    putBrushBlock(brush);
    putBrushKind(brush);
    for (float value : {x1, y1, x2, y2}) putSmallInt(value);
}

void TEventLog::PutNewCanvas(int width, int height) {
    putKind(TEventKind::NewCanvas);
    putCanvasSize(width, height);
}

void TEventLog::PutPaperColor(uint32_t color) {
    putKind(TEventKind::PaperColor);
    putColor(color);
}

void TEventLog::PutCanvasSize(int width, int height, int anchor) {
    putKind(TEventKind::CanvasSize);
    putCanvasSize(width, height);
    putByte(anchor);
}

void TEventLog::PutCanvasResolution(int width, int height) {
    putKind(TEventKind::CanvasResolution);
    putCanvasSize(width, height);
}

// Takes back a closing end record so that further records can be appended. It compares only the
// last two bytes and does not walk the log, so the log must end at a record boundary.
void TEventLog::DropEndMark() {
    const int32_t length = FLog.WritePos();
    if (length < kindSize) return;
    if (readWordAt(FLog.Memory() + length - kindSize) != KindValue(TEventKind::EndOfEvents)) return;
    FLog.SkipWrite(-kindSize);
    // The read cursor may not pass the end of the data.
    if (FLog.ReadPos() > FLog.WritePos()) FLog.SkipRead(FLog.WritePos() - FLog.ReadPos());
}

void TEventLog::Clear() {
    FLog.Clear();
    // An open stroke is forgotten along with the bytes; otherwise a later EndStrokeRecord would
    // reach back for a count field that is gone.
    FInStroke = false;
    FPointCount = 0;
}

// ---- Readers ----

size_t TEventLog::remaining() const {
    // A negative remainder must not reach the cast, where it would turn into a huge size and
    // defeat the length checks built on it.
    const int32_t left = FLog.Remaining();
    return left > 0 ? static_cast<size_t>(left) : 0;
}

uint8_t TEventLog::getByte() {
    // The result of the read is not tested; the zero gives the value a defined start. getWord and
    // getSmallInt work the same way.
    uint8_t value = 0;
    FLog.TryReadByte(value);
    return value;
}

uint16_t TEventLog::getWord() {
    uint16_t value = 0;
    FLog.TryReadWord(value);
    return value;
}

int16_t TEventLog::getSmallInt() {
    int16_t value = 0;
    FLog.TryReadSmallInt(value);
    return value;
}

// Scales a coordinate and cuts toward zero: at scale 0.5, 25 gives 12 and -25 gives -12.
// TScaledFields repeats this arithmetic on the stored bytes, so the two must stay identical.
int TEventLog::getScaled() {
    return static_cast<int>(static_cast<float>(getSmallInt()) * FScale);
}

// Canvas sides are stored unsigned, so a side above 32767 must not be read through getScaled,
// which would make it negative.
int TEventLog::getScaledUnsigned() {
    return static_cast<int>(static_cast<float>(getWord()) * FScale);
}

uint32_t TEventLog::getColor() {
    // Three separate statements fix the order of the reads; inside one expression C++ would leave
    // that order open and the channels could be swapped.
    const uint32_t r = getByte();
    const uint32_t g = getByte();
    const uint32_t b = getByte();
    return (r << 16) | (g << 8) | b;
}

// Of the brush numbers only WIDTH follows FScale: a stored 512 is 2.0 and becomes 4.0 at scale 2.
// The brush kind is not part of the block and is left to the caller.
void TEventLog::getBrushBlock(TStroke& brush) {
    const uint8_t layer = getByte();
    const uint32_t color = getColor();
    const uint8_t flags = getByte();
    const uint16_t minValue = getWord();
    const uint16_t widthValue = getWord();
    const uint16_t gammaValue = getWord();
    const uint16_t effectValue = getWord();
    const uint16_t envValue = getWord();
    const uint16_t speedValue = getWord();
    brush.SetLayer(layer);
    brush.SetColor(color);
    brush.SetIfSize((flags & flagIfSize) != 0);
    brush.SetIfTransparency((flags & flagIfTransparency) != 0);
    brush.SetIfEdge((flags & flagIfEdge) != 0);
    brush.SetMin(static_cast<float>(minValue) / brushValueScale);
    brush.SetWidth(static_cast<float>(widthValue) / brushValueScale * FScale);
    brush.SetGamma(static_cast<float>(gammaValue) / brushValueScale);
    brush.SetEffect(static_cast<float>(effectValue) / brushValueScale);
    brush.SetEnv(static_cast<float>(envValue) / brushValueScale);
    brush.SetSpeed(static_cast<float>(speedValue) / brushValueScale);
}

void TEventLog::getPoint(float& x, float& y, float& pressure) {
    x = static_cast<float>(getScaled());
    y = static_cast<float>(getScaled());
    pressure = static_cast<float>(getSmallInt()) / pressureScale;
}

void TEventLog::getPolygon(std::vector<TEventPoint>& points) {
    points.clear();
    // The count is taken first, so remaining() then covers only what follows it. With a count of
    // 100 and 10 bytes left, two points are read.
    const size_t count = getWord();
    // Never more points than the data really holds.
    const size_t present = std::min(count, remaining() / polygonPointSize);
    points.reserve(present);
    for (size_t i = 0; i < present; ++i) {
        TEventPoint point;
        point.x = getScaled();
        point.y = getScaled();
        points.push_back(point);
    }
}

// Running out of data reads as the end record, without moving the cursor, so a loop that stops at
// EndOfEvents also stops on a log that has no end record.
uint16_t TEventLog::ReadOpcode() {
    if (remaining() < kindSize) return KindValue(TEventKind::EndOfEvents);
    return getWord();
}

// Looks at the next kind without consuming it. Unlike ReadOpcode, the result tells a real end
// record (true) from missing data (false).
bool TEventLog::PeekOpcode(uint16_t& kind) const {
    kind = KindValue(TEventKind::EndOfEvents);
    if (remaining() < kindSize) return false;
    kind = readWordAt(FLog.ReadPointer());
    return true;
}

// Expects the kind to have been consumed already, by ReadOpcode for instance. FPointCount, which
// counts up while recording, now holds the points still to come, so reading a stroke and recording
// one must not overlap.
void TEventLog::ReadStrokeHeader(TStroke& brush, float& x, float& y, float& pressure) {
    getBrushBlock(brush);
    getPoint(x, y, pressure);
    FPointCount = getWord();
    // A record without further points is complete with its first point.
    FInStroke = FPointCount > 0;
}

// Returns true with the last point: for a count of 2 the calls give false, then true. It must not
// be called after a header with count 0, as it would consume bytes of the next record.
bool TEventLog::ReadStrokePoint(float& x, float& y, float& pressure) {
    getPoint(x, y, pressure);
    if (FPointCount > 0) --FPointCount;
    if (FPointCount == 0) {
        FInStroke = false;
        return true;
    }
    return false;
}

void TEventLog::GetMoveLayer(int& from, int& to) {
    from = getByte();
    to = getByte();
}

void TEventLog::GetSetLayerVisible(int& layer, bool& visible) {
    layer = getByte();
    // Only the value 1 means visible; other byte values read as hidden.
    visible = getByte() == 1;
}

void TEventLog::GetSetLayerOpacity(int& layer, int& opacity) {
    layer = getByte();
    opacity = getByte();
}

void TEventLog::GetSetLayerMode(int& layer, int& mode) {
    layer = getByte();
    mode = getByte();
}

void TEventLog::GetFillSelection(int& layer, uint32_t& color) {
    layer = getByte();
    color = getColor();
}

void TEventLog::GetOffsetLayer(int& layer, int& dx, int& dy) {
    layer = getByte();
    dx = getScaled();
    dy = getScaled();
}

void TEventLog::GetEraseRectangle(int& layer, int& x, int& y, int& width, int& height) {
    layer = getByte();
    x = getScaled();
    y = getScaled();
    width = getScaled();
    height = getScaled();
}

void TEventLog::GetFillRectangle(int& layer, int& x, int& y, int& width, int& height,
                                 uint32_t& color) {
    // Both rectangle records begin with the same fields, so the colour is the next thing to read
    // after this call.
    GetEraseRectangle(layer, x, y, width, height);
    color = getColor();
}

void TEventLog::GetErasePolygon(int& layer, std::vector<TEventPoint>& points) {
    layer = getByte();
    getPolygon(points);
}

void TEventLog::GetFillPolygonColor(int& layer, uint32_t& color, std::vector<TEventPoint>& points) {
    layer = getByte();
    color = getColor();
    getPolygon(points);
}

void TEventLog::GetLineStroke(TStroke& brush, float& x1, float& y1, float& x2, float& y2) {
    getBrushBlock(brush);
    const uint16_t kind = getWord();
    // SetKind refuses kinds outside 0..4 and keeps the brush's kind.
    brush.SetKind(kind);
    x1 = static_cast<float>(getScaled());
    y1 = static_cast<float>(getScaled());
    x2 = static_cast<float>(getScaled());
    y2 = static_cast<float>(getScaled());
}

// Reads the two sides shared by the canvas records; the anchor exists only in the record that
// PutCanvasSize writes.
void TEventLog::getCanvasSize(int& width, int& height) {
    width = getScaledUnsigned();
    height = getScaledUnsigned();
}

void TEventLog::GetCanvasSize(int& width, int& height, int& anchor) {
    getCanvasSize(width, height);
    anchor = getByte();
}

// ---- Whole stream ----

bool TEventLog::Validate(const uint8_t* data, size_t size) {
    // The buffer's positions and lengths are int32_t, so a larger size could not be passed on to
    // it.
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
    // The stream is checked before the log is touched, so refused input leaves the current log as
    // it was.
    const size_t length = ValidLength(data, size);
    if (length == 0) return false;
    // Bytes that lie in the log's own block are copied out first, since
    // clearing and rewriting the log would overwrite them.
    std::vector<uint8_t> copy;
    const uint8_t* block = FLog.Memory();
    if (block != nullptr && data >= block && data < block + FLog.Capacity()) {
        copy.assign(data, data + length);
        data = copy.data();
    }
    Clear();
    // Only the bytes through the end record are taken over. If the buffer cannot take them, the
    // log ends up empty, as the former content is already cleared.
    if (!FLog.WriteBytes(data, static_cast<int32_t>(length))) {
        Clear();
        return false;
    }
    // Reading starts again at the NewCanvas record.
    FLog.RewindRead();
    return true;
}

bool TEventLog::Validate(const TByteBuffer& source) {
    const int32_t size = source.WritePos();
    return Validate(source.Memory(), size > 0 ? static_cast<size_t>(size) : 0);
}

namespace {

// Rewrites the scaled fields of one record in place. Each value becomes
// what the reader computes from it at the scale, so a reader at scale 1
// computes the same from the new bytes.
class TScaledFields {
public:
    TScaledFields(uint8_t* record, float scale) : FRecord(record), FScale(scale) {}
    // Starts true and stays false once a single field could not hold its scaled value.
    bool Exact() const { return FExact; }

    // An i16 coordinate, offset or size.
    void SmallInt(size_t at) {
        // A stored 20000 at scale 2 gives 40000, is kept as 32767 and clears FExact.
        const int16_t stored = static_cast<int16_t>(readWordAt(FRecord + at));
        const int value = static_cast<int>(static_cast<float>(stored) * FScale);
        const int kept = std::clamp(value, static_cast<int>(std::numeric_limits<int16_t>::min()),
                                    static_cast<int>(std::numeric_limits<int16_t>::max()));
        if (kept != value) FExact = false;
        writeWord(at, static_cast<uint16_t>(static_cast<int16_t>(kept)));
    }
    // A u16 canvas side.
    void Word(size_t at) {
        const uint16_t stored = readWordAt(FRecord + at);
        const int value = static_cast<int>(static_cast<float>(stored) * FScale);
        const int kept = std::clamp(value, 0, maxWord);
        if (kept != value) FExact = false;
        writeWord(at, static_cast<uint16_t>(kept));
    }
    // A brush block's WIDTH in 1/256 steps. The brush keeps its width within
    // its limits, so the value compared is the width the brush took.
    void BrushWidth(size_t at) {
        // A fresh brush serves as the measure, so the limits applied by SetWidth are the same ones
        // a reader's brush applies.
        TStroke brush;
        brush.SetWidth(static_cast<float>(readWordAt(FRecord + at)) / brushValueScale * FScale);
        const float applied = brush.FWidth;
        const uint16_t kept = truncWord(applied * brushValueScale);
        // Sends the stored steps through the brush again, as a reader at scale 1 would. If its
        // limits leave the width alone, 385 steps at scale 0.5 are 192.5, are kept as 192 and
        // count as not exact.
        brush.SetWidth(static_cast<float>(kept) / brushValueScale);
        if (brush.FWidth != applied) FExact = false;
        writeWord(at, kept);
    }

private:
    // Low byte first, the counterpart of readWordAt.
    void writeWord(size_t at, uint16_t value) {
        FRecord[at] = static_cast<uint8_t>(value);
        FRecord[at + 1] = static_cast<uint8_t>(value >> 8);
    }

    uint8_t* FRecord;
    float FScale;
    bool FExact = true;
};

// Where the values a reader scales lie in a brush block: layer (1), colour
// (3) and flags (1), then MIN and WIDTH as u16.
constexpr size_t brushWidthAt = kindSize + 1 + 3 + 1 + 2;

}  // namespace

// Applies the current scale to the log's own bytes and returns to scale 1. The result is false if
// a rewritten value differs from what a reader would have computed at the old scale.
bool TEventLog::StoreScaledValues() {
    const float scale = FScale;
    // Resetting the scale along with the rewrite keeps values from being scaled twice, by a later
    // reader or by a second call, which returns at once.
    FScale = 1.0f;
    if (scale == 1.0f) return true;
    uint8_t* data = FLog.Memory();
    const size_t size = FLog.WritePos() > 0 ? static_cast<size_t>(FLog.WritePos()) : 0;
    bool exact = true;
    size_t position = 0;
    // Values are overwritten in place and no record changes its length, so the walk stays aligned.
    // It ends at the end record or at the first record that fails the check, and the result covers
    // the records reached up to there.
    while (position < size) {
        size_t length = 0;
        if (CheckRecord(data + position, size - position, length) != TRecordCheck::Complete) break;
        uint8_t* record = data + position;
        const uint16_t kind = readWordAt(record);
        const TRecordInfo* info = RecordInfo(kind);
        if (info->FGroup == TRecordGroup::End) break;
        TScaledFields fields(record, scale);
        // Pairs of i16 (x, y) from `first` on, `step` bytes apart, `count`
        // of them or to the end of the record.
        const auto pairs = [&](size_t first, size_t step, size_t count) {
            for (size_t at = first; count > 0 && at + polygonPointSize <= length;
                 at += step, --count) {
                fields.SmallInt(at);
                fields.SmallInt(at + 2);
            }
        };
        // As a count this is too large to run out, so the end of the record stops the loop in
        // pairs instead.
        constexpr size_t all = std::numeric_limits<size_t>::max();
        if (info->FLayout == TRecordLayout::Stroke) {
            // Brush block, the first point, the count, the further points;
            // pressure is not scaled.
            fields.BrushWidth(brushWidthAt);
            // A step of PointSize covers x, y and pressure while only the first four bytes are
            // rewritten, so pressure keeps its value.
            pairs(kindSize + BrushBlockSize, PointSize, 1);
            pairs(StrokeHeaderSize, PointSize, all);
        } else {
            switch (static_cast<TEventKind>(kind)) {
                case TEventKind::LineStroke:
                    // Brush block, the brush kind (u16), then x1, y1, x2, y2.
                    fields.BrushWidth(brushWidthAt);
                    pairs(kindSize + BrushBlockSize + 2, polygonPointSize, 2);
                    break;
                case TEventKind::OffsetLayer:
                    pairs(kindSize + 1, polygonPointSize, 1);
                    break;
                case TEventKind::EraseRectangle:
                case TEventKind::FillRectangle:
                    // x, y, width, height after the layer (FillRectangle's
                    // colour follows them).
                    pairs(kindSize + 1, polygonPointSize, 2);
                    break;
                case TEventKind::ErasePolygon:
                case TEventKind::FillPolygonColor:
                    // The points follow directly behind the fixed part, whose last field is their
                    // count.
                    pairs(kindSize + info->FFixedSize, polygonPointSize, all);
                    break;
                case TEventKind::NewCanvas:
                case TEventKind::CanvasSize:
                case TEventKind::CanvasResolution:
                    fields.Word(kindSize);
                    fields.Word(kindSize + 2);
                    break;
                // The layer, mode, opacity and colour records hold bytes that the readers take
                // unscaled, so they stay as they are.
                default:
                    break;
            }
        }
        exact = exact && fields.Exact();
        position += length;
    }
    return exact;
}

float TEventLog::Progress() const {
    return static_cast<float>(FLog.ReadPercent());
}
