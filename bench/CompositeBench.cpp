// Compositing a fully tiled 3000 x 3000 layer grid onto a canvas image: the
// per-screen-update cost of one layer, in each of the three blend modes
// (multiply is the standard layer) at full and partial opacities.
//
// Each row also measures its yardsticks in the same iterations, interleaved
// with the composite, so that a busy machine slows both alike:
// - memcpy of the layer's 36 MB into the image (the bandwidth bound of
//   touching that much memory); x_memcpy = memcpy time / composite time, so
//   1.0 means as fast as a plain copy and the goal is >= 0.7;
// - pixman's ADD (for add) or MULTIPLY (for multiply) of a linear image of
//   the same pixels, at the same opacity through a solid mask; x_pixman =
//   pixman time / our time (above 1 we are faster). pixman has no subtract.
// The rows BM_Memcpy, BM_Pixman* and BM_LinearKernel show the yardsticks and
// the machine's limit on their own: BM_LinearKernel runs the very row
// kernels over one linear image instead of tiles, the best a tile walk can
// hope for. BM_TileBlends is the walk compositing used before, through the
// pixel buffers' tile blends.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>

#include "pixels/ColourGrid.h"
#include "pixels/ColourGridCompositing.h"

#ifdef QUILLORA_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

constexpr int kSide = 3000;
constexpr size_t kImageBytes = size_t{kSide} * kSide * 4;

// One grid and one image for all runs: every tile of the range exists and
// holds varied pixels, so no piece is skipped and no table row stays hot.
// The linear image holds the same layer pixels in one block (for memcpy,
// pixman and the linear kernel row).
struct TFixture {
    TColourGrid grid;
    TPixelBuffer linear;
    TPixelBuffer image;
    TPixelBuffer pristine;
#ifdef QUILLORA_HAVE_PIXMAN
    pixman_image_t* pixmanSource = nullptr;
    pixman_image_t* pixmanDestination = nullptr;
#endif
    TFixture() {
        grid.SetSize(kSide, kSide);
        grid.AllocateAll();
        std::mt19937 rng(1234);
        for (int ty = 0; ty <= grid.LastTileY(); ++ty) {
            for (int tx = 0; tx <= grid.LastTileX(); ++tx) {
                TPixelBuffer* tile = grid.GetTile(tx, ty);
                for (int y = 0; y < kTileSide; ++y) {
                    uint32_t* row = tile->pixelRow(y);
                    for (int x = 0; x < kTileSide; ++x) row[x] = rng() | 0xFF000000u;
                }
            }
        }
        linear.SetSize(kSide, kSide);
        grid.CopyRectToImage(linear, 0, 0, kSide, kSide, 0, 0);
        pristine.SetSize(kSide, kSide);
        for (int y = 0; y < kSide; ++y) {
            uint32_t* row = pristine.pixelRow(y);
            for (int x = 0; x < kSide; ++x) row[x] = rng() | 0xFF000000u;
        }
        image.SetSize(kSide, kSide);
#ifdef QUILLORA_HAVE_PIXMAN
        pixmanSource = pixman_image_create_bits(
            PIXMAN_a8r8g8b8, kSide, kSide, reinterpret_cast<uint32_t*>(linear.Bits()), kSide * 4);
        pixmanDestination = pixman_image_create_bits(
            PIXMAN_a8r8g8b8, kSide, kSide, reinterpret_cast<uint32_t*>(image.Bits()), kSide * 4);
#endif
    }
    // Every measured run starts from the same picture, so that add and
    // subtract do not saturate the image over the iterations; it also
    // leaves the image in the same cache state before each contestant.
    void Reset() {
        std::memcpy(image.Bits(), pristine.Bits(), kImageBytes);
    }
};

TFixture& fixture() {
    static TFixture f;
    return f;
}

template <typename Fn>
double secondsOf(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    benchmark::DoNotOptimize(fixture().image.Bits());
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void copyLayer(TFixture& f) {
    std::memcpy(f.image.Bits(), f.linear.Bits(), kImageBytes);
}

void compositeGrid(TFixture& f, TCompositeMode mode, int opacity) {
    switch (mode) {
        case TCompositeMode::Multiply:
            f.grid.MultiplyOnto(f.image, 0, 0, opacity);
            break;
        case TCompositeMode::Add:
            f.grid.AddOnto(f.image, 0, 0, opacity);
            break;
        case TCompositeMode::Subtract:
            f.grid.SubtractOnto(f.image, 0, 0, opacity);
            break;
    }
}

#ifdef QUILLORA_HAVE_PIXMAN
// pixman's operator for the mode, at the opacity through a solid mask (none
// at 255); false where pixman has none.
bool pixmanComposite(TFixture& f, TCompositeMode mode, int opacity) {
    pixman_op_t op;
    switch (mode) {
        case TCompositeMode::Add:
            op = PIXMAN_OP_ADD;
            break;
        case TCompositeMode::Multiply:
            op = PIXMAN_OP_MULTIPLY;
            break;
        default:
            return false;
    }
    pixman_image_t* mask = nullptr;
    if (opacity < 255) {
        const pixman_color_t alpha{0, 0, 0, static_cast<uint16_t>(opacity * 257)};
        mask = pixman_image_create_solid_fill(&alpha);
    }
    pixman_image_composite32(op, f.pixmanSource, mask, f.pixmanDestination, 0, 0, 0, 0, 0, 0, kSide,
                             kSide);
    if (mask) pixman_image_unref(mask);
    return true;
}
#endif

// Our composite against its yardsticks, interleaved in every iteration.
void BM_Composite(benchmark::State& state) {
    const auto mode = static_cast<TCompositeMode>(state.range(0));
    const int opacity = static_cast<int>(state.range(1));
    TFixture& f = fixture();
    double ours = 0, copies = 0, pixman = 0;
    bool havePixman = false;
    for (auto _ : state) {
        f.Reset();
        copies += secondsOf([&] { copyLayer(f); });
#ifdef QUILLORA_HAVE_PIXMAN
        f.Reset();
        pixman += secondsOf([&] { havePixman = pixmanComposite(f, mode, opacity); });
#endif
        f.Reset();
        const double seconds = secondsOf([&] { compositeGrid(f, mode, opacity); });
        ours += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["x_memcpy"] = copies / ours;
    state.counters["memcpy_ms"] = 1000 * copies / static_cast<double>(state.iterations());
    if (havePixman) state.counters["x_pixman"] = pixman / ours;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kImageBytes));
}

void compositeArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"mode", "opacity"});
    for (int mode = 0; mode < 3; ++mode)
        for (int opacity : {255, 200, 128, 64, 1}) b->Args({mode, opacity});
    // A fixed count keeps the rows with pixman's slow MULTIPLY short.
    b->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Composite)->Apply(compositeArgs);

// The pixel buffers' own tile blends (TPixelBuffer::MultiplyRectTo and the
// others) walked tile by tile without prefetching: how the grids composited
// before the row kernels. x_memcpy as above.
void BM_TileBlends(benchmark::State& state) {
    const auto mode = static_cast<TCompositeMode>(state.range(0));
    const int opacity = static_cast<int>(state.range(1));
    TFixture& f = fixture();
    double theirs = 0, copies = 0;
    for (auto _ : state) {
        f.Reset();
        copies += secondsOf([&] { copyLayer(f); });
        f.Reset();
        const double seconds = secondsOf([&] {
            for (int ty = 0; ty <= f.grid.LastTileY(); ++ty) {
                for (int tx = 0; tx <= f.grid.LastTileX(); ++tx) {
                    const TPixelBuffer& tile = *f.grid.GetTile(tx, ty);
                    const int x = tx * kTileSide, y = ty * kTileSide;
                    switch (mode) {
                        case TCompositeMode::Multiply:
                            tile.MultiplyRectTo(f.image, 0, 0, kTileSide, kTileSide, x, y, opacity);
                            break;
                        case TCompositeMode::Add:
                            tile.AddRectTo(f.image, 0, 0, kTileSide, kTileSide, x, y, opacity);
                            break;
                        case TCompositeMode::Subtract:
                            tile.SubtractRectTo(f.image, 0, 0, kTileSide, kTileSide, x, y, opacity);
                            break;
                    }
                }
            }
        });
        theirs += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["x_memcpy"] = copies / theirs;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kImageBytes));
}
BENCHMARK(BM_TileBlends)
    ->ArgNames({"mode", "opacity"})
    ->Args({0, 255})
    ->Args({0, 128})
    ->Args({1, 255})
    ->Args({1, 128})
    ->Args({2, 255})
    ->Args({2, 128})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The bandwidth yardstick alone: copying the layer's bytes into the image.
void BM_Memcpy(benchmark::State& state) {
    TFixture& f = fixture();
    for (auto _ : state) {
        f.Reset();
        state.SetIterationTime(secondsOf([&] { copyLayer(f); }));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kImageBytes));
}
BENCHMARK(BM_Memcpy)->UseManualTime()->Unit(benchmark::kMillisecond);

// The machine's limit for the kernels: the same row kernels over one linear
// source image, no tiles, no walk. x_memcpy as above.
void BM_LinearKernel(benchmark::State& state) {
    const auto mode = static_cast<TCompositeMode>(state.range(0));
    const int opacity = static_cast<int>(state.range(1));
    TFixture& f = fixture();
    const intptr_t stride = -int64_t{kSide} * 4;
    double ours = 0, copies = 0;
    for (auto _ : state) {
        f.Reset();
        copies += secondsOf([&] { copyLayer(f); });
        f.Reset();
        const double seconds = secondsOf([&] {
            TCompositePiece piece;
            piece.FDestination = f.image.pixelRow(0);
            piece.FSource = f.linear.pixelRow(0);
            piece.FDestinationStride = stride;
            piece.FSourceStride = stride;
            piece.FWidth = kSide;
            piece.FHeight = kSide;
            CompositePiece(mode, opacity, piece);
        });
        ours += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["x_memcpy"] = copies / ours;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kImageBytes));
}
BENCHMARK(BM_LinearKernel)
    ->ArgNames({"mode", "opacity"})
    ->Args({0, 255})
    ->Args({0, 128})
    ->Args({1, 255})
    ->Args({1, 128})
    ->Args({2, 255})
    ->Args({2, 128})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#ifdef QUILLORA_HAVE_PIXMAN
// pixman alone, with its x_memcpy.
void BM_Pixman(benchmark::State& state) {
    const auto mode = static_cast<TCompositeMode>(state.range(0));
    const int opacity = static_cast<int>(state.range(1));
    TFixture& f = fixture();
    double theirs = 0, copies = 0;
    for (auto _ : state) {
        f.Reset();
        copies += secondsOf([&] { copyLayer(f); });
        f.Reset();
        const double seconds = secondsOf([&] { pixmanComposite(f, mode, opacity); });
        theirs += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["x_memcpy"] = copies / theirs;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kImageBytes));
}
BENCHMARK(BM_Pixman)
    ->ArgNames({"mode", "opacity"})
    ->Args({0, 255})
    ->Args({0, 128})
    ->Args({1, 255})
    ->Args({1, 128})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
