#include "document/EventLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "brush/Stroke.h"

namespace {

constexpr uint16_t kindOf(TEventKind kind) {
    return static_cast<uint16_t>(kind);
}

// Truncation toward zero into a 16-bit field. Values that do not fit (or are
// not numbers) saturate instead of wrapping, so a stray coordinate far off the
// canvas stays far off the canvas.
int16_t truncSmallInt(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 32767.0f) return 32767;
    if (value <= -32768.0f) return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(value));
}

uint16_t truncWord(float value) {
    if (std::isnan(value) || value <= 0.0f) return 0;
    if (value >= 65535.0f) return 65535;
    return static_cast<uint16_t>(static_cast<int32_t>(value));
}

uint16_t readWordAt(const uint8_t* data) {
    return static_cast<uint16_t>(data[0] | (data[1] << 8));
}

// Fixed record lengths (kind included); 0 for the counted kinds and for
// unassigned kinds.
int fixedLength(uint16_t kind) {
    switch (static_cast<TEventKind>(kind)) {
        case TEventKind::CombineVisible:
        case TEventKind::CanvasRotateRight:
        case TEventKind::CanvasRotateLeft:
        case TEventKind::ForgetUndo:
        case TEventKind::CanvasVFlip:
        case TEventKind::CanvasHFlip:
        case TEventKind::CanvasRotate180:
        case TEventKind::CanvasNegaPosi:
        case TEventKind::EndOfEvents:
            return 2;
        case TEventKind::AddLayer:
        case TEventKind::DeleteLayer:
        case TEventKind::DuplicateLayer:
        case TEventKind::MergeDown:
        case TEventKind::UndoLayer:
        case TEventKind::SelectLayer:
        case TEventKind::SoloVisible:
        case TEventKind::LayerUpsideDown:
        case TEventKind::LayerMirror:
        case TEventKind::LayerRotate180:
        case TEventKind::LayerNegaPosi:
        case TEventKind::ClearLayer:
        case TEventKind::ForgetLayerUndo:
            return 3;
        case TEventKind::MoveLayer:
        case TEventKind::SetLayerVisible:
        case TEventKind::SetLayerOpacity:
        case TEventKind::SetLayerMode:
            return 4;
        case TEventKind::PaperColor:
            return 5;
        case TEventKind::FillSelection:
        case TEventKind::NewCanvas:
        case TEventKind::CanvasResolution:
            return 6;
        case TEventKind::OffsetLayer:
        case TEventKind::CanvasSize:
            return 7;
        case TEventKind::EraseRectangle:
            return 11;
        case TEventKind::FillRectangle:
            return 14;
        case TEventKind::LineStroke:
            return 29;
        default:
            return 0;
    }
}

// Counted kinds: the fixed part up to and including the u16 count, the
// count's offset, and the size of one counted item.
struct TCountedLayout {
    int fixed;
    int countOffset;
    int itemSize;
};

bool countedLayout(uint16_t kind, TCountedLayout& layout) {
    if (IsBrushKind(kind)) {
        layout = {TEventLog::StrokeHeaderSize, TEventLog::StrokeHeaderSize - 2,
                  TEventLog::PointSize};
        return true;
    }
    if (kind == kindOf(TEventKind::ErasePolygon)) {
        layout = {5, 3, 4};
        return true;
    }
    if (kind == kindOf(TEventKind::FillPolygonColor)) {
        layout = {8, 6, 4};
        return true;
    }
    return false;
}

}  // namespace

TEventLog::TEventLog() : FLog(InitialCapacity) {}

TEventLog::~TEventLog() = default;

// ---- Record layout ----

bool TEventLog::IsAssignedKind(uint16_t kind) {
    TCountedLayout layout;
    return fixedLength(kind) > 0 || countedLayout(kind, layout);
}

TRecordCheck TEventLog::CheckRecord(const uint8_t* data, size_t available, size_t& length) {
    length = 0;
    if (available < 2) return TRecordCheck::Incomplete;
    const uint16_t kind = readWordAt(data);
    if (const int fixed = fixedLength(kind); fixed > 0) {
        if (available < static_cast<size_t>(fixed)) return TRecordCheck::Incomplete;
        length = static_cast<size_t>(fixed);
        return TRecordCheck::Complete;
    }
    TCountedLayout layout;
    if (!countedLayout(kind, layout)) return TRecordCheck::Unassigned;
    if (available < static_cast<size_t>(layout.fixed)) return TRecordCheck::Incomplete;
    const size_t count = readWordAt(data + layout.countOffset);
    const size_t total =
        static_cast<size_t>(layout.fixed) + count * static_cast<size_t>(layout.itemSize);
    if (available < total) return TRecordCheck::Incomplete;
    length = total;
    return TRecordCheck::Complete;
}

size_t TEventLog::ValidLength(const uint8_t* data, size_t size) {
    if (data == nullptr) return 0;
    size_t position = 0;
    bool first = true;
    for (;;) {
        if (size - position < 2) return 0;  // no end record
        size_t length = 0;
        if (CheckRecord(data + position, size - position, length) != TRecordCheck::Complete)
            return 0;
        const uint16_t kind = readWordAt(data + position);
        if (first && kind != kindOf(TEventKind::NewCanvas)) return 0;
        first = false;
        position += length;
        if (kind == kindOf(TEventKind::EndOfEvents)) return position;
    }
}

// ---- Writers ----

void TEventLog::putKind(TEventKind kind) {
    FLog.WriteWord(kindOf(kind));
}

void TEventLog::putByte(int value) {
    FLog.WriteByte(static_cast<uint8_t>(value));
}

void TEventLog::putWord(int value) {
    FLog.WriteWord(static_cast<uint16_t>(value));
}

void TEventLog::putColor(uint32_t color) {
    putByte((color >> 16) & 0xFF);
    putByte((color >> 8) & 0xFF);
    putByte(color & 0xFF);
}

void TEventLog::putBrushBlock(const TStroke& brush) {
    putByte(brush.FLayer);
    putColor(brush.FColor);
    putByte((brush.FIfSize ? 1 : 0) | (brush.FIfTransparency ? 2 : 0) | (brush.FIfEdge ? 4 : 0));
    FLog.WriteWord(truncWord(brush.FMin * 256.0f));
    FLog.WriteWord(truncWord(brush.FWidth * 256.0f));
    FLog.WriteWord(truncWord(brush.FGamma * 256.0f));
    FLog.WriteWord(truncWord(brush.FEffect * 256.0f));
    FLog.WriteWord(truncWord(brush.FEnv * 256.0f));
    FLog.WriteWord(truncWord(brush.FSpeed * 256.0f));
}

void TEventLog::putPoint(float x, float y, float pressure) {
    FLog.WriteSmallInt(truncSmallInt(x));
    FLog.WriteSmallInt(truncSmallInt(y));
    FLog.WriteSmallInt(truncSmallInt(pressure * 1024.0f));
}

void TEventLog::putPolygon(const TEventPoint* points, int count) {
    const int stored = points == nullptr ? 0 : std::clamp(count, 0, 65535);
    putWord(stored);
    for (int i = 0; i < stored; ++i) {
        FLog.WriteSmallInt(truncSmallInt(static_cast<float>(points[i].x)));
        FLog.WriteSmallInt(truncSmallInt(static_cast<float>(points[i].y)));
    }
}

void TEventLog::BeginStrokeRecord(const TStroke& brush, float x, float y, float pressure) {
    const int kind = brush.Kind();
    FLog.WriteWord(static_cast<uint16_t>(kind < 0 ? 0 : kind));
    putBrushBlock(brush);
    putPoint(x, y, pressure);
    FLog.WriteWord(0);  // count placeholder, patched by EndStrokeRecord
    FPointCount = 0;
    FInStroke = true;
}

void TEventLog::AddStrokePoint(const TStroke& brush, float x, float y, float pressure) {
    // The count field holds 16 bits; the stroke input closes a record long
    // before that, and points beyond it would make the record unreadable.
    if (!FInStroke || FPointCount >= 65535) return;
    putPoint(x, y, pressure);
    ++FPointCount;
}

void TEventLog::EndStrokeRecord() {
    if (!FInStroke) return;
    const int32_t distance = PointSize * FPointCount + 2;
    FLog.WriteWord(static_cast<uint16_t>(FPointCount), -distance);
    FInStroke = false;
}

void TEventLog::PutAddLayer(int mode) {
    putKind(TEventKind::AddLayer);
    putByte(mode >= 0 && mode <= 3 ? mode : 0);
}

void TEventLog::PutDeleteLayer(int layer) {
    putKind(TEventKind::DeleteLayer);
    putByte(layer);
}

void TEventLog::PutCombineVisible() {
    putKind(TEventKind::CombineVisible);
}

void TEventLog::PutDuplicateLayer(int layer) {
    putKind(TEventKind::DuplicateLayer);
    putByte(layer);
}

void TEventLog::PutMoveLayer(int from, int to) {
    putKind(TEventKind::MoveLayer);
    putByte(from);
    putByte(to);
}

void TEventLog::PutMergeDown(int layer) {
    putKind(TEventKind::MergeDown);
    putByte(layer);
}

void TEventLog::PutUndoLayer(int layer) {
    putKind(TEventKind::UndoLayer);
    putByte(layer);
}

void TEventLog::PutSelectLayer(int layer) {
    putKind(TEventKind::SelectLayer);
    putByte(layer);
}

void TEventLog::PutSetLayerVisible(int layer, bool visible) {
    putKind(TEventKind::SetLayerVisible);
    putByte(layer);
    putByte(visible ? 1 : 0);
}

void TEventLog::PutSetLayerOpacity(int layer, int opacity) {
    putKind(TEventKind::SetLayerOpacity);
    putByte(layer);
    putByte(std::clamp(opacity, 0, 255));
}

void TEventLog::PutSetLayerMode(int layer, int mode) {
    putKind(TEventKind::SetLayerMode);
    putByte(layer);
    putByte(mode >= 0 && mode <= 3 ? mode : 0);
}

void TEventLog::PutSoloVisible(int layer) {
    putKind(TEventKind::SoloVisible);
    putByte(layer);
}

void TEventLog::PutLayerUpsideDown(int layer) {
    putKind(TEventKind::LayerUpsideDown);
    putByte(layer);
}

void TEventLog::PutLayerMirror(int layer) {
    putKind(TEventKind::LayerMirror);
    putByte(layer);
}

void TEventLog::PutLayerRotate180(int layer) {
    putKind(TEventKind::LayerRotate180);
    putByte(layer);
}

void TEventLog::PutLayerNegaPosi(int layer) {
    putKind(TEventKind::LayerNegaPosi);
    putByte(layer);
}

void TEventLog::PutClearLayer(int layer) {
    putKind(TEventKind::ClearLayer);
    putByte(layer);
}

void TEventLog::PutFillSelection(int layer, uint32_t color) {
    putKind(TEventKind::FillSelection);
    putByte(layer);
    putColor(color);
}

void TEventLog::PutOffsetLayer(int layer, int dx, int dy) {
    putKind(TEventKind::OffsetLayer);
    putByte(layer);
    FLog.WriteSmallInt(truncSmallInt(static_cast<float>(dx)));
    FLog.WriteSmallInt(truncSmallInt(static_cast<float>(dy)));
}

void TEventLog::PutEraseRectangle(int layer, int x, int y, int width, int height) {
    putKind(TEventKind::EraseRectangle);
    putByte(layer);
    for (int v : {x, y, width, height}) FLog.WriteSmallInt(truncSmallInt(static_cast<float>(v)));
}

void TEventLog::PutFillRectangle(int layer, int x, int y, int width, int height, uint32_t color) {
    putKind(TEventKind::FillRectangle);
    putByte(layer);
    for (int v : {x, y, width, height}) FLog.WriteSmallInt(truncSmallInt(static_cast<float>(v)));
    putColor(color);
}

void TEventLog::PutErasePolygon(int layer, const TEventPoint* points, int count) {
    putKind(TEventKind::ErasePolygon);
    putByte(layer);
    putPolygon(points, count);
}

void TEventLog::PutFillPolygonColor(int layer, uint32_t color, const TEventPoint* points,
                                    int count) {
    putKind(TEventKind::FillPolygonColor);
    putByte(layer);
    putColor(color);
    putPolygon(points, count);
}

void TEventLog::PutLineStroke(const TStroke& brush, float x1, float y1, float x2, float y2) {
    putKind(TEventKind::LineStroke);
    putBrushBlock(brush);
    const int kind = brush.Kind();
    putWord(kind < 0 ? 0 : kind);
    FLog.WriteSmallInt(truncSmallInt(x1));
    FLog.WriteSmallInt(truncSmallInt(y1));
    FLog.WriteSmallInt(truncSmallInt(x2));
    FLog.WriteSmallInt(truncSmallInt(y2));
}

void TEventLog::PutNewCanvas(int width, int height) {
    putKind(TEventKind::NewCanvas);
    putWord(std::clamp(width, 0, 65535));
    putWord(std::clamp(height, 0, 65535));
}

void TEventLog::PutPaperColor(uint32_t color) {
    putKind(TEventKind::PaperColor);
    putColor(color);
}

void TEventLog::PutCanvasSize(int width, int height, int anchor) {
    putKind(TEventKind::CanvasSize);
    putWord(std::clamp(width, 0, 65535));
    putWord(std::clamp(height, 0, 65535));
    putByte(anchor);
}

void TEventLog::PutCanvasResolution(int width, int height) {
    putKind(TEventKind::CanvasResolution);
    putWord(std::clamp(width, 0, 65535));
    putWord(std::clamp(height, 0, 65535));
}

void TEventLog::PutCanvasRotateRight() {
    putKind(TEventKind::CanvasRotateRight);
}
void TEventLog::PutCanvasRotateLeft() {
    putKind(TEventKind::CanvasRotateLeft);
}
void TEventLog::PutForgetUndo() {
    putKind(TEventKind::ForgetUndo);
}

void TEventLog::PutForgetLayerUndo(int layer) {
    putKind(TEventKind::ForgetLayerUndo);
    putByte(layer);
}

void TEventLog::PutCanvasVFlip() {
    putKind(TEventKind::CanvasVFlip);
}
void TEventLog::PutCanvasHFlip() {
    putKind(TEventKind::CanvasHFlip);
}
void TEventLog::PutCanvasRotate180() {
    putKind(TEventKind::CanvasRotate180);
}
void TEventLog::PutCanvasNegaPosi() {
    putKind(TEventKind::CanvasNegaPosi);
}

void TEventLog::AppendEndMark() {
    putKind(TEventKind::EndOfEvents);
}

void TEventLog::DropEndMark() {
    const int32_t length = FLog.WritePos();
    if (length < 2) return;
    if (readWordAt(FLog.Memory() + length - 2) != kindOf(TEventKind::EndOfEvents)) return;
    FLog.SkipWrite(-2);
    // The read cursor may not pass the end of the data.
    if (FLog.ReadPos() > FLog.WritePos()) FLog.SkipRead(FLog.WritePos() - FLog.ReadPos());
}

void TEventLog::Clear() {
    FLog.Clear();
    FInStroke = false;
    FPointCount = 0;
}

// ---- Readers ----

size_t TEventLog::remaining() const {
    const int32_t left = FLog.Remaining();
    return left > 0 ? static_cast<size_t>(left) : 0;
}

uint8_t TEventLog::getByte() {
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

int TEventLog::getScaled() {
    return static_cast<int>(static_cast<float>(getSmallInt()) * FScale);
}

int TEventLog::getScaledUnsigned() {
    return static_cast<int>(static_cast<float>(getWord()) * FScale);
}

uint32_t TEventLog::getColor() {
    const uint32_t r = getByte();
    const uint32_t g = getByte();
    const uint32_t b = getByte();
    return (r << 16) | (g << 8) | b;
}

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
    brush.SetIfSize((flags & 1) != 0);
    brush.SetIfTransparency((flags & 2) != 0);
    brush.SetIfEdge((flags & 4) != 0);
    brush.SetMin(static_cast<float>(minValue) / 256.0f);
    brush.SetWidth(static_cast<float>(widthValue) / 256.0f * FScale);
    brush.SetGamma(static_cast<float>(gammaValue) / 256.0f);
    brush.SetEffect(static_cast<float>(effectValue) / 256.0f);
    brush.SetEnv(static_cast<float>(envValue) / 256.0f);
    brush.SetSpeed(static_cast<float>(speedValue) / 256.0f);
}

void TEventLog::getPoint(float& x, float& y, float& pressure) {
    x = static_cast<float>(getScaled());
    y = static_cast<float>(getScaled());
    pressure = static_cast<float>(getSmallInt()) / 1024.0f;
}

void TEventLog::getPolygon(std::vector<TEventPoint>& points) {
    points.clear();
    const size_t count = getWord();
    // Never more points than the data really holds.
    const size_t present = std::min(count, remaining() / 4);
    points.reserve(present);
    for (size_t i = 0; i < present; ++i) {
        TEventPoint point;
        point.x = getScaled();
        point.y = getScaled();
        points.push_back(point);
    }
}

uint16_t TEventLog::ReadOpcode() {
    if (remaining() < 2) return kindOf(TEventKind::EndOfEvents);
    return getWord();
}

bool TEventLog::PeekOpcode(uint16_t& kind) const {
    kind = kindOf(TEventKind::EndOfEvents);
    if (remaining() < 2) return false;
    kind = readWordAt(FLog.ReadPointer());
    return true;
}

void TEventLog::ReadStrokeHeader(TStroke& brush, float& x, float& y, float& pressure) {
    getBrushBlock(brush);
    getPoint(x, y, pressure);
    FPointCount = getWord();
    // A record without further points is complete with its first point.
    FInStroke = FPointCount > 0;
}

bool TEventLog::ReadStrokePoint(float& x, float& y, float& pressure) {
    getPoint(x, y, pressure);
    if (FPointCount > 0) --FPointCount;
    if (FPointCount == 0) {
        FInStroke = false;
        return true;
    }
    return false;
}

int TEventLog::GetAddLayer() {
    return getByte();
}
int TEventLog::GetDeleteLayer() {
    return getByte();
}
int TEventLog::GetDuplicateLayer() {
    return getByte();
}

void TEventLog::GetMoveLayer(int& from, int& to) {
    from = getByte();
    to = getByte();
}

int TEventLog::GetMergeDown() {
    return getByte();
}
int TEventLog::GetUndoLayer() {
    return getByte();
}
int TEventLog::GetSelectLayer() {
    return getByte();
}

void TEventLog::GetSetLayerVisible(int& layer, bool& visible) {
    layer = getByte();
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

int TEventLog::GetSoloVisible() {
    return getByte();
}
int TEventLog::GetLayerUpsideDown() {
    return getByte();
}
int TEventLog::GetLayerMirror() {
    return getByte();
}
int TEventLog::GetLayerRotate180() {
    return getByte();
}
int TEventLog::GetLayerNegaPosi() {
    return getByte();
}
int TEventLog::GetClearLayer() {
    return getByte();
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

void TEventLog::GetNewCanvas(int& width, int& height) {
    width = getScaledUnsigned();
    height = getScaledUnsigned();
}

uint32_t TEventLog::GetPaperColor() {
    return getColor();
}

void TEventLog::GetCanvasSize(int& width, int& height, int& anchor) {
    width = getScaledUnsigned();
    height = getScaledUnsigned();
    anchor = getByte();
}

void TEventLog::GetCanvasResolution(int& width, int& height) {
    width = getScaledUnsigned();
    height = getScaledUnsigned();
}

int TEventLog::GetForgetLayerUndo() {
    return getByte();
}

// ---- Whole stream ----

bool TEventLog::Validate(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
    const size_t length = ValidLength(data, size);
    if (length == 0) return false;
    const uint8_t* block = FLog.Memory();
    if (block != nullptr && data >= block && data < block + FLog.Capacity()) {
        // The bytes lie in the log's own block: copy them out first, since
        // clearing and rewriting the log would overwrite them.
        std::vector<uint8_t> copy(data, data + length);
        Clear();
        if (!FLog.WriteBytes(copy.data(), static_cast<int32_t>(length))) {
            Clear();
            return false;
        }
        FLog.RewindRead();
        return true;
    }
    Clear();
    if (!FLog.WriteBytes(data, static_cast<int32_t>(length))) {
        Clear();
        return false;
    }
    FLog.RewindRead();
    return true;
}

bool TEventLog::Validate(const TByteBuffer& source) {
    const int32_t size = source.WritePos();
    return Validate(source.Memory(), size > 0 ? static_cast<size_t>(size) : 0);
}

float TEventLog::Progress() const {
    return static_cast<float>(FLog.ReadPercent());
}
