// Compositing a full 24-layer stack of 3000 x 3000 over the paper: what the
// painter waits for after a whole-picture change (full recomposite) and
// after every stroke segment (a 64 x 64 dirty rectangle). The layers mix the
// three blend modes, several opacities and a hidden layer; each holds painted
// tiles in some places and blank areas elsewhere, so the stack shows how
// little blank areas cost.
//
// The full recomposite also measures, interleaved in the same iterations:
// - memcpy of the canvas image (36 MB): memcpy_ms, and x_memcpy = memcpy
//   time / recomposite time;
// - the same stack composited layer after layer, each layer's rectangle
//   streamed over the whole image (the walk the stack used before it
//   composited all layers of one image tile at once): x_layer_by_layer =
//   that time / ours;
// - pixman ADD of every painted tile into the image, layer after layer (one
//   pixman image per tile; pixman has no subtract and its multiply is far
//   slower, so ADD stands for all three modes): x_pixman = its time / ours.
// BM_StackTraffic is the machine's limit: one pass reading every painted
// tile and writing the image once, the least memory traffic a recomposite
// can have, with no blending at all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "layers/LayerStack.h"

#ifdef QUILLORA_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

constexpr int kSide = 3000;
// The side of a stroke segment's dirty rectangle.
constexpr int kDirtySide = 64;

struct TStackFixture {
    std::unique_ptr<TLayerStack> FStack;
    TPixelBuffer FImage;
    int64_t FPaintedTiles = 0;

    TStackFixture() {
        FStack = std::make_unique<TLayerStack>(kSide, kSide);
        const uint8_t modes[3] = {LayerModeMultiply, LayerModeAdd, LayerModeSubtract};
        const uint8_t opacities[4] = {255, 128, 200, 64};
        for (int i = 1; i < TLayerStack::MaxLayers; ++i) FStack->AddLayer(modes[i % 3]);
        std::mt19937 rng(4711);
        for (int i = 0; i <= FStack->Top(); ++i) {
            FStack->SetOpacity(i, opacities[i % 4]);
            TColourGrid& grid = *FStack->Grid(i);
            // Each layer paints one band of tile rows densely and scatters a
            // few tiles elsewhere: about a fifth of the picture per layer.
            const int bandStart = (i * 7) % (grid.LastTileY() + 1);
            for (int ty = 0; ty <= grid.LastTileY(); ++ty) {
                const bool inBand = (ty - bandStart + 47) % 47 < 8;
                for (int tx = 0; tx <= grid.LastTileX(); ++tx) {
                    if (!inBand && rng() % 16 != 0) continue;
                    grid.EnsureTile(tx, ty);
                    TPixelBuffer* tile = grid.GetTile(tx, ty);
                    const uint32_t base = rng();
                    for (int y = 0; y < kTileSide; ++y) {
                        uint32_t* row = tile->pixelRow(y);
                        for (int x = 0; x < kTileSide; ++x)
                            row[x] = (base + static_cast<uint32_t>(x * 0x010203 + y * 0x030201)) |
                                     0xFF000000u;
                    }
                    ++FPaintedTiles;
                }
            }
        }
        FStack->SetVisible(5, false);
        FStack->ResetWorkingCopy(FStack->Active());
        FImage.SetSize(kSide, kSide);
        FCopySource.SetSize(kSide, kSide);
#ifdef QUILLORA_HAVE_PIXMAN
        FPixmanImage = pixman_image_create_bits(
            PIXMAN_a8r8g8b8, kSide, kSide, reinterpret_cast<uint32_t*>(FImage.Bits()), kSide * 4);
        for (int i = 0; i <= FStack->Top(); ++i) {
            if (!FStack->Layer(i)->Visible()) continue;
            const TColourGrid& grid = *FStack->Grid(i);
            for (int ty = 0; ty <= grid.LastTileY(); ++ty) {
                for (int tx = 0; tx <= grid.LastTileX(); ++tx) {
                    const TPixelBuffer* tile = grid.GetTile(tx, ty);
                    if (!tile) continue;
                    const int w = std::min(kTileSide, kSide - tx * kTileSide);
                    const int h = std::min(kTileSide, kSide - ty * kTileSide);
                    if (w <= 0 || h <= 0) continue;
                    FPixmanTiles.push_back(
                        {pixman_image_create_bits(PIXMAN_a8r8g8b8, kTileSide, kTileSide,
                                                  reinterpret_cast<uint32_t*>(tile->Bits()),
                                                  kTileSide * 4),
                         tx * kTileSide, ty * kTileSide, w, h});
                }
            }
        }
#endif
    }

    TPixelBuffer FCopySource;
#ifdef QUILLORA_HAVE_PIXMAN
    struct TPixmanTile {
        pixman_image_t* image;
        int x, y, w, h;
    };
    pixman_image_t* FPixmanImage = nullptr;
    std::vector<TPixmanTile> FPixmanTiles;
#endif
};

TStackFixture& fixture() {
    static TStackFixture f;
    return f;
}

template <typename Fn>
double secondsOf(TPixelBuffer& image, Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    benchmark::DoNotOptimize(image.Bits());
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The stack as it was composited before: the paper, then each visible layer
// over the whole rectangle.
void compositeLayerByLayer(TStackFixture& f) {
    f.FImage.FillRect(0, 0, kSide, kSide, f.FStack->PaperColor() | 0xFF000000u);
    for (int i = 0; i <= f.FStack->Top(); ++i) {
        const TLayer& layer = *f.FStack->Layer(i);
        if (!layer.Visible()) continue;
        const TColourGrid& grid = layer.Grid();
        switch (layer.Mode()) {
            case LayerModeMultiply:
                grid.MultiplyOnto(f.FImage, 0, 0, layer.Opacity());
                break;
            case LayerModeAdd:
                grid.AddOnto(f.FImage, 0, 0, layer.Opacity());
                break;
            case LayerModeSubtract:
                grid.SubtractOnto(f.FImage, 0, 0, layer.Opacity());
                break;
            default:
                break;
        }
    }
}

void BM_FullRecomposite(benchmark::State& state) {
    TStackFixture& f = fixture();
    const size_t imageBytes = size_t{kSide} * kSide * 4;
    double ours = 0, copies = 0, layerByLayer = 0, pixman = 0;
    for (auto _ : state) {
        copies += secondsOf(
            f.FImage, [&] { std::memcpy(f.FImage.Bits(), f.FCopySource.Bits(), imageBytes); });
        layerByLayer += secondsOf(f.FImage, [&] { compositeLayerByLayer(f); });
#ifdef QUILLORA_HAVE_PIXMAN
        pixman += secondsOf(f.FImage, [&] {
            f.FImage.FillRect(0, 0, kSide, kSide, f.FStack->PaperColor() | 0xFF000000u);
            for (const auto& tile : f.FPixmanTiles)
                pixman_image_composite32(PIXMAN_OP_ADD, tile.image, nullptr, f.FPixmanImage, 0, 0,
                                         0, 0, tile.x, tile.y, tile.w, tile.h);
        });
#endif
        const double seconds =
            secondsOf(f.FImage, [&] { f.FStack->CompositeTo(f.FImage, 0, 0, kSide, kSide); });
        ours += seconds;
        state.SetIterationTime(seconds);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["painted_tiles"] = static_cast<double>(f.FPaintedTiles);
    state.counters["memcpy_ms"] = 1000 * copies / n;
    state.counters["x_memcpy"] = copies / ours;
    state.counters["x_layer_by_layer"] = layerByLayer / ours;
#ifdef QUILLORA_HAVE_PIXMAN
    state.counters["x_pixman"] = pixman / ours;
#endif
    state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}
BENCHMARK(BM_FullRecomposite)->UseManualTime()->Unit(benchmark::kMillisecond);

// The least memory traffic of a full recomposite: every painted tile of the
// visible layers read once (summed, so nothing is optimised away) and the
// image written once.
void BM_StackTraffic(benchmark::State& state) {
    TStackFixture& f = fixture();
    uint64_t sink = 0;
    for (auto _ : state) {
        f.FImage.FillRect(0, 0, kSide, kSide, 0xFFFFFFFFu);
        for (int i = 0; i <= f.FStack->Top(); ++i) {
            if (!f.FStack->Layer(i)->Visible()) continue;
            const TColourGrid& grid = *f.FStack->Grid(i);
            for (int ty = 0; ty <= grid.LastTileY(); ++ty) {
                for (int tx = 0; tx <= grid.LastTileX(); ++tx) {
                    const TPixelBuffer* tile = grid.GetTile(tx, ty);
                    if (!tile) continue;
                    const uint64_t* words = reinterpret_cast<const uint64_t*>(tile->Bits());
                    uint64_t a = 0, b = 0;
                    for (int k = 0; k < kTileSide * kTileSide / 2; k += 2) {
                        a += words[k];
                        b ^= words[k + 1];
                    }
                    sink += a + b;
                }
            }
        }
        benchmark::DoNotOptimize(sink);
        benchmark::DoNotOptimize(f.FImage.Bits());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StackTraffic)->Unit(benchmark::kMillisecond);

// A stroke segment's dirty rectangle, aligned to the tiles (one piece per
// layer) or straddling four tiles, drawn with the active layer as the stroke
// layer from its working copy.
void BM_DirtyRect64(benchmark::State& state) {
    TStackFixture& f = fixture();
    const bool straddling = state.range(0) != 0;
    // 1472 is a tile edge (23 tiles in); 1468 lies four pixels before it.
    const int x = straddling ? 1500 - kDirtySide / 2 : 1472;
    const int y = straddling ? 1500 - kDirtySide / 2 : 1472;
    const int strokeLayer = f.FStack->Active();
    for (auto _ : state) {
        f.FStack->CompositeTo(f.FImage, x, y, kDirtySide, kDirtySide, strokeLayer);
        benchmark::DoNotOptimize(f.FImage.Bits());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kDirtySide * kDirtySide);
}
BENCHMARK(BM_DirtyRect64)->ArgName("straddling")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
