#include "document/DocumentFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "document/Document.h"
#include "document/EventLog.h"
#include "document/Texts.h"
#include "layers/LayerStack.h"
#include "pixels/BinaryFile.h"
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

struct TLayerRecord {
    uint8_t FMode = 0;
    uint8_t FOpacity = 0;
    uint8_t FVisible = 0;
    const uint8_t* FData = nullptr;
    size_t FLength = 0;
};

struct TDocumentLayout {
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    uint32_t FPaperColor = 0;
    int32_t FTop = 0;
    int32_t FActive = 0;
    bool FNoExport = false;
    bool FHasLayers = false;
    std::vector<TLayerRecord> FLayers;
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

// Checks the whole file against its own lengths and the picture's limits
// before anything is allocated for it.
TDocumentStatus parseLayout(const uint8_t* data, size_t size, TDocumentLayout& layout) {
    const TDocumentStatus header = parseHeader(data, size, layout);
    if (header != TDocumentStatus::Loaded) return header;
    size_t position = headerSize;
    if (layout.FHasLayers) {
        const size_t pixelCount =
            static_cast<size_t>(layout.FWidth) * static_cast<size_t>(layout.FHeight);
        for (int32_t i = 0; i <= layout.FTop; ++i) {
            if (size - position < layerHeadSize) return TDocumentStatus::Broken;
            const uint8_t* head = data + position;
            TLayerRecord record;
            record.FMode = head[0];
            record.FOpacity = head[1];
            record.FVisible = head[2];
            const int32_t length = readI32(head + 8);
            if (record.FMode > highestMode || length < 0) return TDocumentStatus::Broken;
            position += layerHeadSize;
            if (static_cast<size_t>(length) > size - position) return TDocumentStatus::Broken;
            record.FData = data + position;
            record.FLength = static_cast<size_t>(length);
            if (!DecodeLayerPixels(record.FData, record.FLength, nullptr, pixelCount))
                return TDocumentStatus::Broken;
            position += record.FLength;
            layout.FLayers.push_back(record);
        }
    }
    layout.FEvents = data + position;
    layout.FEventSound =
        layout.FEventLength >= 0 && static_cast<uint64_t>(layout.FEventLength) <= size - position;
    return TDocumentStatus::Loaded;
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

void EncodeLayerPixels(const uint32_t* pixels, size_t count, std::vector<uint8_t>& out) {
    auto rgb = [pixels](size_t index) { return pixels[index] & 0xFFFFFFu; };
    size_t k = 0;
    while (k < count) {
        if (count - k == 1) {
            out.push_back(1);
            putRgb(out, rgb(k));
            break;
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
        report(sink, MessageKind::Error, TTextId::MsgSaveFailed);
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

    TPixelBuffer scratch;
    scratch.SetSize(width, height);
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> coded;
    for (int i = 0; i <= layers->Top(); ++i) {
        const TColourGrid* grid = layers->Grid(i);
        if (grid == nullptr) return fail();
        grid->CopyToImage(scratch, 0, 0);
        coded.clear();
        // The bottom-up memory of the scratch image is the coding order.
        EncodeLayerPixels(reinterpret_cast<const uint32_t*>(scratch.Bits()), pixelCount, coded);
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

TDocumentStatus ReadDocumentBytes(TDocument& document, const std::string& name, const uint8_t* data,
                                  size_t size, TEventLog& log, TMessageSink* sink) {
    TDocumentLayout layout;
    TDocumentStatus status = parseLayout(data, size, layout);
    if (status == TDocumentStatus::UnknownFormat) {
        report(sink, MessageKind::Warning, TTextId::MsgUnknownFormat);
        return status;
    }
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
        TPixelBuffer scratch;
        scratch.SetSize(layout.FWidth, layout.FHeight);
        const size_t pixelCount =
            static_cast<size_t>(layout.FWidth) * static_cast<size_t>(layout.FHeight);
        uint32_t* pixels = reinterpret_cast<uint32_t*>(scratch.Bits());
        for (size_t i = 0; i < layout.FLayers.size(); ++i) {
            const TLayerRecord& record = layout.FLayers[i];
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
            // Checked by parseLayout already; decoding cannot fail here.
            DecodeLayerPixels(record.FData, record.FLength, pixels, pixelCount);
            TColourGrid* grid = layers.Grid(index);
            TLayer* layer = layers.Layer(index);
            if (grid == nullptr || layer == nullptr) continue;
            grid->AssignFrom(scratch);
            grid->Compact();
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

TDocumentStatus ReadDocument(TDocument& document, const std::string& path, TEventLog& log,
                             TMessageSink* sink) {
    // The header is checked first, and the size it allows against the real
    // size, so a file that is no document (or far larger than its header
    // allows) is refused without reading the rest of it.
    // (What cannot be opened is told apart by the reading below.)
    TBinaryFile file;
    const int64_t fileSize = TBinaryFile::FileSizeOf(path);
    if (fileSize >= 0 && file.OpenForRead(path)) {
        uint8_t header[headerSize] = {};
        const int32_t got = file.ReadBuffer(header, static_cast<int32_t>(headerSize));
        TDocumentLayout layout;
        TDocumentStatus status =
            parseHeader(header, got > 0 ? static_cast<size_t>(got) : 0, layout);
        if (status == TDocumentStatus::Loaded &&
            static_cast<uint64_t>(fileSize) > largestFileOf(layout))
            status = TDocumentStatus::Broken;
        if (status == TDocumentStatus::UnknownFormat) {
            report(sink, MessageKind::Warning, TTextId::MsgUnknownFormat);
            return status;
        }
        if (status != TDocumentStatus::Loaded) {
            report(sink, MessageKind::Warning, TTextId::MsgFileBroken);
            return status;
        }
        file.Close();
    }
    TByteBuffer bytes(0);
    if (!bytes.LoadFromFile(path)) {
        const int64_t fileSize = TBinaryFile::FileSizeOf(path);
        if (fileSize < 0) {
            report(sink, MessageKind::Error, TTextId::MsgFileNotFound);
            return TDocumentStatus::Unreadable;
        }
        // An empty file is simply no document; one too large to hold in
        // memory is larger than any picture this program writes.
        if (fileSize < 4) {
            report(sink, MessageKind::Warning, TTextId::MsgUnknownFormat);
            return TDocumentStatus::UnknownFormat;
        }
        report(sink, MessageKind::Warning, TTextId::MsgFileBroken);
        return TDocumentStatus::Broken;
    }
    return ReadDocumentBytes(document, path, bytes.Memory(), static_cast<size_t>(bytes.WritePos()),
                             log, sink);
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
