#pragma once
// A hash of what a picture shows: FNV-1a over the colour (not the alpha) of
// every pixel, row by row. The same pixels give the same hash, so two
// pictures are compared without holding both images.
#include <cstdint>
#include <string>
#include <vector>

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

// What a picture holds, layer by layer: attributes and the hash of every
// pixel within the canvas, a line a layer. Two pictures that show the same
// give the same lines; where they differ, the line names the layer.
inline std::vector<std::string> pictureDump(const TDocument& document) {
    std::vector<std::string> lines;
    TLayerStack& layers = *document.FLayers;
    for (int k = 0; k < layers.LayerCount(); ++k) {
        uint64_t hash = 1469598103934665603ull;
        const TColourGrid& grid = *layers.Grid(k);
        for (int y = 0; y < document.Height(); ++y)
            for (int x = 0; x < document.Width(); ++x) {
                hash ^= grid.GetPixel(x, y) & 0xFFFFFFu;
                hash *= 1099511628211ull;
            }
        lines.push_back("layer " + std::to_string(k) + " mode " + std::to_string(layers.Mode(k)) +
                        " opacity " + std::to_string(layers.Opacity(k)) + " visible " +
                        std::to_string(layers.Visible(k)) + " pixels " + std::to_string(hash));
    }
    return lines;
}
