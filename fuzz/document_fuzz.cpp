// The document loader on arbitrary bytes: whatever the input, loading must
// refuse cleanly or give a picture within the limits, and every layer it
// restores must survive the pixel coding unchanged.
//
// A canvas side in the header above 64 pixels is folded to at most 64 before
// the bytes are read (sides up to 64, zero and negative ones stay as they
// are), so that no input makes the loader and the checks here work through
// millions of pixels: the fuzzer then runs thousands of inputs a second and
// can afford long layer and history parts. The loader's handling of sides
// beyond the limit is the same comparison for any side; its tests cover it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "document/Document.h"
#include "document/DocumentFile.h"
#include "document/EventLog.h"
#include "layers/LayerStack.h"
#include "pixels/PixelBuffer.h"

namespace {

constexpr int32_t maxCanvasSide = 64;
// Where the header keeps the canvas width and height (i32 each).
constexpr size_t widthAt = 8;
constexpr size_t heightAt = 12;

void foldSide(std::vector<uint8_t>& bytes, size_t at) {
    if (bytes.size() < at + 4) return;
    uint8_t* p = bytes.data() + at;
    const int32_t side =
        static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                             static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    if (side <= maxCanvasSide) return;
    const uint32_t folded = static_cast<uint32_t>(side % (maxCanvasSide + 1));
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(folded >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    foldSide(bytes, widthAt);
    foldSide(bytes, heightAt);

    TDocument document;
    TEventLog log;
    const TDocumentStatus status =
        ReadDocumentBytes(document, "fuzz.wpb", bytes.data(), bytes.size(), log, nullptr);
    if (status != TDocumentStatus::Loaded && status != TDocumentStatus::HistoryDropped &&
        status != TDocumentStatus::NoLayerData) {
        if (document.FInitialised) std::abort();  // a refused file loads nothing
        return 0;
    }
    const TLayerStack* layers = document.FLayers.get();
    if (layers == nullptr || layers->Top() < 0 || layers->Top() > 23) std::abort();
    if (layers->Width() < 1 || layers->Width() > 5000 || layers->Height() < 1 ||
        layers->Height() > 5000)
        std::abort();

    TPixelBuffer image;
    image.SetSize(layers->Width(), layers->Height());
    const size_t count = static_cast<size_t>(layers->Width()) * layers->Height();
    const uint32_t* pixels = reinterpret_cast<const uint32_t*>(image.Bits());
    std::vector<uint8_t> coded;
    std::vector<uint32_t> decoded(count);
    for (int i = 0; i <= layers->Top(); ++i) {
        layers->Grid(i)->CopyToImage(image, 0, 0);
        coded.clear();
        EncodeLayerPixels(pixels, count, coded);
        if (!DecodeLayerPixels(coded.data(), coded.size(), decoded.data(), count)) std::abort();
        for (size_t k = 0; k < count; ++k)
            if (decoded[k] != (pixels[k] & 0xFFFFFFu)) std::abort();
    }
    return 0;
}
