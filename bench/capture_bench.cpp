// Steady-state host work per frame on the real X display: capture, change detection and the
// private copy of the previous frame. Counts heap allocations per frame (expected: none).
// Needs DISPLAY.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/stream/frame_diff.h"
#include "platform/media.h"

namespace {
std::atomic<long> gAllocations{0};
}
// The replacements pair malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    ++gAllocations;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace brindle;
using namespace brindle::stream;

void BM_CaptureDiffCopy(benchmark::State& state) {
    auto source = platform::makeScreenSource();
    if (!source) {
        state.SkipWithError("no X display");
        return;
    }
    const std::int64_t wl = state.range(0), hl = state.range(1);
    RGBAImage frame;
    std::optional<RGBAImage> previous;
    std::vector<Rect> dirty;
    dirty.reserve(4096);
    // Warm up: the first capture builds the buffers.
    for (int i = 0; i < 3; ++i) {
        auto got = (*source)->capture(frame, wl, hl, false);
        if (!got.ok()) {
            state.SkipWithError(got.error().message().c_str());
            return;
        }
        copyRGBA(previous, frame);
    }
    long before = gAllocations.load();
    for (auto _ : state) {
        (void)(*source)->capture(frame, wl, hl, false);
        dirtyTiles(previous->view(), frame.view(), dirty);
        copyRGBA(previous, frame);
        benchmark::DoNotOptimize(dirty.data());
    }
    state.counters["allocs_per_frame"] =
        benchmark::Counter(double(gAllocations.load() - before) / double(state.iterations()));
}
BENCHMARK(BM_CaptureDiffCopy)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
