#include "document/DocumentFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "document/Document.h"
#include "document/EventLog.h"
#include "document/SaveFailureText.h"
#include "document/Texts.h"
#include "layers/Layer.h"
#include "layers/LayerStack.h"
#include "pixels/BinaryFile.h"
#include "pixels/ColourGrid.h"
#include "pixels/PixelBuffer.h"
#include "platform/MessageSink.h"
#include "platform/ReplacingFile.h"

namespace {

constexpr size_t headerSize = 32;
constexpr size_t layerHeadSize = 12;  // 8-byte record head and the i32 data length
constexpr int maxPacketPixels = 120;  // writers' longest run and literal
constexpr uint8_t highestRunByte = 124;
constexpr uint8_t highestMode = 3;

uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
int32_t readI32(const uint8_t* p) {
    return static_cast<int32_t>(readU32(p));
}

void putU32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

void putRgb(std::vector<uint8_t>& out, uint32_t pixel) {
    out.push_back(static_cast<uint8_t>(pixel >> 16));
    out.push_back(static_cast<uint8_t>(pixel >> 8));
    out.push_back(static_cast<uint8_t>(pixel));
}

void report(TMessageSink* sink, MessageKind kind, TTextId text) {
    if (sink != nullptr) sink->Show(kind, Text(text));
}

// ---------------------------------------------------------------------------
// Reading

struct TDocumentLayout {
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    uint32_t FPaperColor = 0;
    int32_t FTop = 0;
    int32_t FActive = 0;
    bool FNoExport = false;
    bool FHasLayers = false;
    // The event part as the header describes it; FEventSound is false when
    // its length does not fit the bytes that follow the layer records.
    const uint8_t* FEvents = nullptr;
    int64_t FEventLength = 0;
    bool FEventSound = false;
};

// Checks the header against the picture's limits; size is what is present
// of the file (the header alone is enough).
TDocumentStatus parseHeader(const uint8_t* data, size_t size, TDocumentLayout& layout) {
    if (size < 4 || std::memcmp(data, "WPB2", 4) != 0) return TDocumentStatus::UnknownFormat;
    if (size < headerSize) return TDocumentStatus::Broken;
    const int32_t layerFlag = readI32(data + 4);
    layout.FWidth = readI32(data + 8);
    layout.FHeight = readI32(data + 12);
    layout.FPaperColor = readU32(data + 16);
    layout.FTop = data[20];
    layout.FActive = data[21];
    layout.FNoExport = data[22] != 0;
    layout.FEventLength = readI32(data + 24);
    if (!TDocument::CanvasSizeAllowed(layout.FWidth, layout.FHeight))
        return TDocumentStatus::Broken;
    // A stack holds at most 24 layers, so a top index above 23 describes no
    // picture this program can hold: the file is refused rather than cut.
    if (layout.FTop > TDocument::MaxLayers - 1) return TDocumentStatus::Broken;
    layout.FHasLayers = layerFlag == 0;
    return TDocumentStatus::Loaded;
}

// The most bytes a document with this header can hold: a writer codes no
// pixel in more than 4 bytes (a run or a literal of one pixel), and the
// history is as long as the header says (when it says a length at all).
uint64_t largestFileOf(const TDocumentLayout& layout) {
    uint64_t largest =
        headerSize + static_cast<uint64_t>(std::max<int64_t>(layout.FEventLength, 0));
    if (layout.FHasLayers) {
        const uint64_t pixelCount =
            static_cast<uint64_t>(layout.FWidth) * static_cast<uint64_t>(layout.FHeight);
        largest += static_cast<uint64_t>(layout.FTop + 1) * (layerHeadSize + 4 * pixelCount);
    }
    return largest;
}

// True when the last record of a valid stream (its end record not counted)
// is ForgetUndo.
bool endsWithForgetUndo(const uint8_t* data, size_t size) {
    size_t position = 0;
    size_t last = size;
    while (position + 2 <= size) {
        size_t length = 0;
        if (TEventLog::CheckRecord(data + position, size - position, length) !=
                TRecordCheck::Complete ||
            length == 0)
            return false;
        const uint16_t kind = static_cast<uint16_t>(data[position] | data[position + 1] << 8);
        if (kind == static_cast<uint16_t>(TEventKind::EndOfEvents)) break;
        last = position;
        position += length;
    }
    if (last == size) return false;
    const uint16_t kind = static_cast<uint16_t>(data[last] | data[last + 1] << 8);
    return kind == static_cast<uint16_t>(TEventKind::ForgetUndo);
}

void takeHistory(TDocument& document, const TDocumentLayout& layout, TEventLog& log,
                 TMessageSink* sink, TDocumentStatus& status) {
    if (layout.FEventSound && layout.FEventLength == 0) {
        // No history at all: the picture's pixels are not described by
        // records, so they must not be exported as if they were.
        document.FNoExport = true;
        return;
    }
    const size_t length = static_cast<size_t>(layout.FEventLength);
    if (layout.FEventSound && log.Validate(layout.FEvents, length)) {
        log.DropEndMark();
        // The loaded layers carry no undo steps; the ForgetUndo record makes a
        // replay of the log agree. A log that already ends with one (a
        // document saved after it was opened) needs no second one, so opening
        // and saving again gives the same file.
        const int32_t logLength = log.FLog.WritePos();
        if (!endsWithForgetUndo(log.FLog.Memory(), static_cast<size_t>(logLength))) {
            log.PutForgetUndo();
        }
        return;
    }
    report(sink, MessageKind::Warning, TTextId::MsgEventPartBroken);
    log.Clear();
    document.FNoExport = true;
    status = TDocumentStatus::HistoryDropped;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pixel coding

namespace {

// The packets of EncodeLayerPixels for the first pixels of count. With last
// false the pixels are the start of a longer stream: a packet is coded only
// while more than a packet's length of pixels follow its start, since
// nothing beyond that decides it, so the packets are those of the whole
// stream. Returns the pixels coded.
size_t encodePackets(const uint32_t* pixels, size_t count, bool last, std::vector<uint8_t>& out) {
    auto rgb = [pixels](size_t index) { return pixels[index] & 0xFFFFFFu; };
    size_t k = 0;
    while (k < count) {
        if (!last && count - k <= maxPacketPixels) break;
        if (count - k == 1) {
            out.push_back(1);
            putRgb(out, rgb(k));
            return count;
        }
        size_t i = 1;
        if (rgb(k + 1) == rgb(k)) {
            while (k + i < count && rgb(k + i) == rgb(k) && i < maxPacketPixels) ++i;
            out.push_back(static_cast<uint8_t>(i));
            putRgb(out, rgb(k));
        } else {
            // A literal ends after 120 pixels or with the first pixel of a
            // pair of equal neighbours, which also starts the next packet.
            while (k + i < count && rgb(k + i) != rgb(k + i - 1) && i < maxPacketPixels) ++i;
            out.push_back(static_cast<uint8_t>(255 - i));
            for (size_t j = 0; j < i; ++j) putRgb(out, rgb(k + j));
        }
        k += i;
    }
    return k;
}

// Codes a layer handed over a row at a time, so that saving needs one strip
// of the canvas rather than a canvas-sized image.
class TPixelEncoder {
public:
    explicit TPixelEncoder(std::vector<uint8_t>& out) : FOut(out) {}
    void Add(const uint32_t* pixels, size_t count) {
        FPending.insert(FPending.end(), pixels, pixels + count);
        const size_t coded = encodePackets(FPending.data(), FPending.size(), false, FOut);
        FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(coded));
    }
    void Finish() {
        encodePackets(FPending.data(), FPending.size(), true, FOut);
        FPending.clear();
    }

private:
    std::vector<uint8_t>& FOut;
    std::vector<uint32_t> FPending;
};

// Decodes a layer's packets a few pixels at a time, so that loading needs
// one strip of the canvas rather than a canvas-sized image. Produces what
// DecodeLayerPixels produces.
class TPixelDecoder {
public:
    TPixelDecoder(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    // The next count pixels; false when the data end or break off first.
    bool Next(uint32_t* pixels, size_t count) {
        size_t produced = 0;
        while (produced < count) {
            if (FRunLeft > 0) {
                const size_t taken = std::min(FRunLeft, count - produced);
                std::fill(pixels + produced, pixels + produced + taken, FRunColour);
                FRunLeft -= taken;
                produced += taken;
                continue;
            }
            if (FLiteralLeft > 0) {
                const size_t taken = std::min(FLiteralLeft, count - produced);
                const uint8_t* p = FData + FPosition;
                for (size_t j = 0; j < taken; ++j, p += 3) pixels[produced + j] = colourAt(p);
                FPosition += 3 * taken;
                FLiteralLeft -= taken;
                produced += taken;
                continue;
            }
            if (FPosition >= FSize) return false;
            const uint8_t first = FData[FPosition++];
            if (first > highestRunByte) {
                const size_t listed = 255u - first;
                if ((FSize - FPosition) / 3 < listed) return false;
                FLiteralLeft = listed;
            } else {
                if (FSize - FPosition < 3) return false;
                FRunColour = colourAt(FData + FPosition);
                FPosition += 3;
                FRunLeft = first;
            }
        }
        return true;
    }

private:
    static uint32_t colourAt(const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
    const uint8_t* FData;
    size_t FSize;
    size_t FPosition = 0;
    size_t FRunLeft = 0;
    uint32_t FRunColour = 0;
    size_t FLiteralLeft = 0;
};

// The tile rows of the canvas from the bottom one up, which is the order of
// the coded pixels (a bottom-up image): fn(ty, y0, rows) for the rows y0 ..
// y0 + rows - 1.
template <typename Fn>
void forEachStripBottomUp(int height, Fn&& fn) {
    for (int ty = (height - 1) / kTileSide; ty >= 0; --ty) {
        const int y0 = ty * kTileSide;
        fn(ty, y0, std::min(kTileSide, height - y0));
    }
}

// True when B, G, R of the strip's pixels x0 .. x0 + cols - 1 in rows 0 ..
// rows - 1 all equal those of the colour.
bool stripBlockUniform(const TPixelBuffer& strip, int x0, int cols, int rows, uint32_t colour) {
    for (int r = 0; r < rows; ++r) {
        const uint32_t* row = strip.pixelRow(r) + x0;
        for (int c = 0; c < cols; ++c)
            if (((row[c] ^ colour) & 0xFFFFFFu) != 0) return false;
    }
    return true;
}

// Decodes a layer into its grid strip by strip; the grid ends up as
// AssignFrom of the whole decoded image followed by Compact leaves it:
// tiles only where some pixel differs from the default colour in B, G, R.
// False, with the grid holding part of the layer, when the data end or
// break off before every pixel.
bool decodeIntoGrid(TPixelDecoder& decoder, TColourGrid& grid, TPixelBuffer& strip, int width,
                    int height) {
    grid.FreeTiles();
    const uint32_t blank = grid.DefaultColor();
    bool complete = true;
    forEachStripBottomUp(height, [&](int ty, int y0, int rows) {
        if (!complete) return;
        for (int y = y0 + rows - 1; y >= y0; --y) {
            if (!decoder.Next(strip.pixelRow(y - y0), static_cast<size_t>(width))) {
                complete = false;
                return;
            }
        }
        for (int tx = 0; tx * kTileSide < width; ++tx) {
            const int x0 = tx * kTileSide;
            const int cols = std::min(kTileSide, width - x0);
            if (stripBlockUniform(strip, x0, cols, rows, blank)) continue;
            if (!grid.EnsureTile(tx, ty)) continue;
            strip.CopyRectTo(*grid.GetTile(tx, ty), x0, 0, cols, rows, 0, 0);
        }
    });
    return complete;
}

}  // namespace

void EncodeLayerPixels(const uint32_t* pixels, size_t count, std::vector<uint8_t>& out) {
    encodePackets(pixels, count, true, out);
}

bool DecodeLayerPixels(const uint8_t* data, size_t size, uint32_t* pixels, size_t count,
                       size_t* used) {
    size_t position = 0;
    size_t produced = 0;
    while (produced < count) {
        if (position >= size) return false;
        const uint8_t first = data[position++];
        if (first > highestRunByte) {
            const size_t listed = 255u - first;
            if ((size - position) / 3 < listed) return false;
            const size_t taken = std::min(listed, count - produced);
            if (pixels != nullptr) {
                const uint8_t* p = data + position;
                for (size_t j = 0; j < taken; ++j, p += 3) {
                    pixels[produced + j] =
                        static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
                }
            }
            produced += taken;
            position += 3 * listed;
        } else {
            if (size - position < 3) return false;
            const uint8_t* p = data + position;
            const uint32_t colour =
                static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
            const size_t taken = std::min<size_t>(first, count - produced);
            if (pixels != nullptr) std::fill(pixels + produced, pixels + produced + taken, colour);
            produced += taken;
            position += 3;
        }
    }
    if (used != nullptr) *used = position;
    return true;
}

// ---------------------------------------------------------------------------
// Saving

bool WriteDocument(const TDocument& document, const std::string& path, TEventLog& log,
                   TMessageSink* sink) {
    auto fail = [sink]() {
        if (sink != nullptr) sink->Show(MessageKind::Error, SaveFailureText());
        return false;
    };
    const TLayerStack* layers = document.FLayers.get();
    if (layers == nullptr) return fail();
    // The event part is the log followed by an end record; the log itself is
    // left exactly as it is.
    const int64_t logLength = log.FLog.WritePos();
    const int64_t eventLength = logLength + 2;
    if (eventLength > INT32_MAX) return fail();

    const int32_t width = layers->Width();
    const int32_t height = layers->Height();
    uint8_t header[headerSize] = {};
    std::memcpy(header, "WPB2", 4);
    putU32(header + 4, 0);
    putU32(header + 8, static_cast<uint32_t>(width));
    putU32(header + 12, static_cast<uint32_t>(height));
    putU32(header + 16, layers->PaperColor());
    header[20] = static_cast<uint8_t>(layers->Top());
    header[21] = static_cast<uint8_t>(layers->Active());
    header[22] = document.FNoExport ? 1 : 0;
    putU32(header + 24, static_cast<uint32_t>(eventLength));

    TReplacingFile file;
    if (!file.Open(path) || !file.Write(header, sizeof header)) return fail();

    // One tile row of the canvas at a time.
    TPixelBuffer strip;
    strip.SetSize(width, std::min(height, kTileSide));
    std::vector<uint8_t> coded;
    for (int i = 0; i <= layers->Top(); ++i) {
        const TColourGrid* grid = layers->Grid(i);
        if (grid == nullptr) return fail();
        coded.clear();
        TPixelEncoder encoder(coded);
        // The coding order is that of a bottom-up image: the bottom row
        // first, each row left to right.
        forEachStripBottomUp(height, [&](int, int y0, int rows) {
            grid->CopyRectToImage(strip, 0, y0, width, rows, 0, 0);
            for (int y = y0 + rows - 1; y >= y0; --y)
                encoder.Add(strip.pixelRow(y - y0), static_cast<size_t>(width));
        });
        encoder.Finish();
        if (coded.size() > INT32_MAX) return fail();
        uint8_t head[layerHeadSize] = {};
        head[0] = layers->Mode(i);
        head[1] = layers->Opacity(i);
        head[2] = layers->Visible(i) ? 1 : 0;
        putU32(head + 8, static_cast<uint32_t>(coded.size()));
        if (!file.Write(head, sizeof head) || !file.Write(coded.data(), coded.size()))
            return fail();
    }

    static const uint8_t endMark[2] = {0xFF, 0xFF};
    if (logLength > 0 && !file.Write(log.FLog.Memory(), static_cast<size_t>(logLength)))
        return fail();
    if (!file.Write(endMark, sizeof endMark) || !file.Commit()) return fail();
    return true;
}

bool SaveDocument(const TDocument& document, const std::string& path, TEventLog& log) {
    return WriteDocument(document, path, log, &MessageSink());
}

// ---------------------------------------------------------------------------
// Loading

namespace {

// Where the bytes of a document come from, taken in order: a block in memory
// or a file read piece by piece, so that opening a file never holds the
// whole of it.
class TDocumentSource {
public:
    virtual ~TDocumentSource() = default;
    // The next count bytes, valid until the next call; none when fewer
    // than count remain.
    virtual const uint8_t* Take(size_t count) = 0;
    // The bytes not taken yet.
    virtual uint64_t Remaining() const = 0;
};

class TMemorySource : public TDocumentSource {
public:
    TMemorySource(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    const uint8_t* Take(size_t count) override {
        if (count > FSize - FPosition) return nullptr;
        const uint8_t* taken = FData + FPosition;
        FPosition += count;
        return taken;
    }
    uint64_t Remaining() const override { return FSize - FPosition; }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPosition = 0;
};

// A file open for reading whose size was found before; a file that turns
// out shorter simply has no more bytes to give.
class TFileSource : public TDocumentSource {
public:
    TFileSource(TBinaryFile& file, uint64_t size, uint64_t taken)
        : FFile(file), FRemaining(size - std::min(size, taken)) {}
    const uint8_t* Take(size_t count) override {
        if (count > FRemaining || count > static_cast<size_t>(INT32_MAX)) return nullptr;
        FBuffer.resize(count);
        const int32_t got = FFile.ReadBuffer(FBuffer.data(), static_cast<int32_t>(count));
        if (got < 0 || static_cast<size_t>(got) != count) {
            FRemaining = 0;
            return nullptr;
        }
        FRemaining -= count;
        return FBuffer.data();
    }
    uint64_t Remaining() const override { return FRemaining; }

private:
    TBinaryFile& FFile;
    uint64_t FRemaining;
    std::vector<uint8_t> FBuffer;
};

// One layer as the file gives it, its pixels already in tiles.
struct TLoadedLayer {
    uint8_t FMode = 0;
    uint8_t FOpacity = 0;
    uint8_t FVisible = 0;
    std::unique_ptr<TColourGrid> FGrid;
};

// Reads the layer records after the header, each decoded into a grid of
// its own as it arrives (tiles only where the layer is not blank), and
// checks them against their lengths; then the event part. Nothing of the
// document is touched, so a broken file leaves it as it was.
TDocumentStatus readLayers(TDocumentSource& source, TDocumentLayout& layout,
                           std::vector<TLoadedLayer>& loaded, std::vector<uint8_t>& events) {
    if (layout.FHasLayers) {
        TPixelBuffer strip;
        strip.SetSize(layout.FWidth, std::min(layout.FHeight, kTileSide));
        for (int32_t i = 0; i <= layout.FTop; ++i) {
            const uint8_t* head = source.Take(layerHeadSize);
            if (head == nullptr) return TDocumentStatus::Broken;
            TLoadedLayer layer;
            layer.FMode = head[0];
            layer.FOpacity = head[1];
            layer.FVisible = head[2];
            const int32_t length = readI32(head + 8);
            if (layer.FMode > highestMode || length < 0) return TDocumentStatus::Broken;
            const uint8_t* data = source.Take(static_cast<size_t>(length));
            if (data == nullptr) return TDocumentStatus::Broken;
            layer.FGrid = std::make_unique<TColourGrid>();
            layer.FGrid->SetSize(layout.FWidth, layout.FHeight);
            layer.FGrid->SetDefaultColor(TLayer::DefaultColorOf(layer.FMode));
            TPixelDecoder decoder(data, static_cast<size_t>(length));
            if (!decodeIntoGrid(decoder, *layer.FGrid, strip, layout.FWidth, layout.FHeight))
                return TDocumentStatus::Broken;
            loaded.push_back(std::move(layer));
        }
    }
    layout.FEventSound = layout.FEventLength >= 0 &&
                         static_cast<uint64_t>(layout.FEventLength) <= source.Remaining();
    if (layout.FEventSound) {
        const size_t length = static_cast<size_t>(layout.FEventLength);
        const uint8_t* data = source.Take(length);
        if (data == nullptr) {
            layout.FEventSound = false;
        } else {
            events.assign(data, data + length);
        }
    }
    layout.FEvents = events.data();
    return TDocumentStatus::Loaded;
}

// The document from the source, the header already parsed into layout.
TDocumentStatus readDocumentFrom(TDocument& document, const std::string& name,
                                 TDocumentSource& source, TDocumentLayout& layout, TEventLog& log,
                                 TMessageSink* sink) {
    std::vector<TLoadedLayer> loaded;
    std::vector<uint8_t> events;
    TDocumentStatus status = readLayers(source, layout, loaded, events);
    if (status != TDocumentStatus::Loaded) {
        report(sink, MessageKind::Warning, TTextId::MsgFileBroken);
        return status;
    }

    if (!document.InitCanvas(name, layout.FWidth, layout.FHeight) || document.FLayers == nullptr) {
        report(sink, MessageKind::Warning, TTextId::MsgFileBroken);
        return TDocumentStatus::Broken;
    }
    TLayerStack& layers = *document.FLayers;
    layers.SetPaperColor(layout.FPaperColor);
    document.FNoExport = layout.FNoExport;

    if (layout.FHasLayers) {
        for (size_t i = 0; i < loaded.size(); ++i) {
            TLoadedLayer& record = loaded[i];
            const int index = static_cast<int>(i);
            if (index == 0) {
                layers.SetMode(0, record.FMode);
            } else {
                layers.AddLayer(record.FMode);
            }
            layers.SetOpacity(index, record.FOpacity);
            // Any value other than 0 and 1 leaves the layer visible.
            if (record.FVisible == 0) layers.SetVisible(index, false);
            if (record.FVisible == 1) layers.SetVisible(index, true);
            TColourGrid* grid = layers.Grid(index);
            TLayer* layer = layers.Layer(index);
            if (grid == nullptr || layer == nullptr) continue;
            // The layer takes the decoded tiles over, sharing them; the
            // decoded grid goes at once.
            record.FGrid->CopyToGrid(*grid);
            record.FGrid.reset();
            layer->UpdateThumbnail();
        }
        layers.WorkingCopies().Reset();
        layers.SetActive(layout.FActive);
    }

    takeHistory(document, layout, log, sink, status);
    layers.ClearAllUndo();

    if (!layout.FHasLayers) return TDocumentStatus::NoLayerData;
    return status;
}

// Says why a file is not read (not of this format at all, or broken) and
// hands its status back.
TDocumentStatus refused(TMessageSink* sink, TDocumentStatus status) {
    report(sink, MessageKind::Warning,
           status == TDocumentStatus::UnknownFormat ? TTextId::MsgUnknownFormat
                                                    : TTextId::MsgFileBroken);
    return status;
}

}  // namespace

TDocumentStatus ReadDocumentBytes(TDocument& document, const std::string& name, const uint8_t* data,
                                  size_t size, TEventLog& log, TMessageSink* sink) {
    TDocumentLayout layout;
    const TDocumentStatus status = parseHeader(data, size, layout);
    if (status != TDocumentStatus::Loaded) return refused(sink, status);
    TMemorySource source(data, size);
    source.Take(headerSize);
    return readDocumentFrom(document, name, source, layout, log, sink);
}

TDocumentStatus ReadDocument(TDocument& document, const std::string& path, TEventLog& log,
                             TMessageSink* sink) {
    // The header is checked first, and the size it allows against the real
    // size, so a file that is no document (or far larger than its header
    // allows) is refused without reading the rest of it. The rest is then
    // read a layer at a time.
    TBinaryFile file;
    const int64_t fileSize = TBinaryFile::FileSizeOf(path);
    if (fileSize < 0) {
        report(sink, MessageKind::Error, TTextId::MsgFileNotFound);
        return TDocumentStatus::Unreadable;
    }
    if (!file.OpenForRead(path)) {
        // What cannot be opened as a regular file is no document: an empty
        // name is simply not of this format, anything larger is refused.
        return refused(sink,
                       fileSize < 4 ? TDocumentStatus::UnknownFormat : TDocumentStatus::Broken);
    }
    uint8_t header[headerSize] = {};
    const int32_t got = file.ReadBuffer(header, static_cast<int32_t>(headerSize));
    TDocumentLayout layout;
    TDocumentStatus status = parseHeader(header, got > 0 ? static_cast<size_t>(got) : 0, layout);
    if (status == TDocumentStatus::Loaded &&
        static_cast<uint64_t>(fileSize) > largestFileOf(layout))
        status = TDocumentStatus::Broken;
    if (status != TDocumentStatus::Loaded) return refused(sink, status);
    TFileSource source(file, static_cast<uint64_t>(fileSize), headerSize);
    return readDocumentFrom(document, path, source, layout, log, sink);
}

bool LoadDocument(TDocument& document, const std::string& path, TEventLog& log) {
    const TDocumentStatus status = ReadDocument(document, path, log, &MessageSink());
    if (status == TDocumentStatus::NoLayerData) {
        // A file without layer records holds no picture to open; the caller
        // closes the window, so the user is told why.
        MessageSink().Show(MessageKind::Warning, Text(TTextId::MsgUnknownFormat));
    }
    return status == TDocumentStatus::Loaded || status == TDocumentStatus::HistoryDropped;
}
