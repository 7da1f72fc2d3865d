#pragma once
// A hash of what a picture shows: FNV-1a over the colour (not the alpha) of
// every pixel, row by row. The same pixels give the same hash, so two
// pictures are compared without holding both images.
#include <cstdint>

#include "document/Document.h"
#include "layers/LayerStack.h"

template <typename Image>
uint64_t pixelHash(const Image& image) {
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            hash ^= image.GetPixel(x, y) & 0xFFFFFF;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

inline uint64_t layerHash(const TDocument& document, int layer) {
    return pixelHash(*document.FLayers->Grid(layer));
}
