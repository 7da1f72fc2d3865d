// The document loader on arbitrary bytes: whatever the input, loading must
// refuse cleanly or give a picture within the limits, and every layer it
// restores must survive the pixel coding unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "document/Document.h"
#include "document/DocumentFile.h"
#include "document/EventLog.h"
#include "layers/LayerStack.h"
#include "pixels/PixelBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TDocument document;
    TEventLog log;
    const TDocumentStatus status =
        ReadDocumentBytes(document, "fuzz.wpb", data, size, log, nullptr);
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
