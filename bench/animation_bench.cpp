// One frame of the animation manager with 1,000 live animations, against a
// loop calling 1,000 std::functions with the same arguments and body (the
// floor: what a hand-written frame loop would cost).
#include <cstdint>
#include <functional>
#include <vector>

#include "bench/RatioReporter.h"
#include "kit/ui/OXAnimation.h"
#include "kit/ui/OXAnimationManager.h"
#include "testing/ManualDisplay.h"

namespace {

// The same body for both: touch the arguments and keep going.
auto body(double* sink) {
    return [sink](double delta, double total) {
        *sink += delta + total;
        return true;
    };
}

void BM_AnimationFrame_OX(benchmark::State& state) {
    ox::testing::ManualDisplay display;
    ox::OXAnimation::reset();  // a manager paced by the manual display
    double sink = 0;
    for (int64_t i = 0; i < state.range(0); ++i) ox::OXAnimation::animationWithBlock(body(&sink));
    auto manager = ox::OXAnimationManager::sharedInstance();
    auto& link = *manager->displayLink();
    display.step(link);  // a real first frame: every animation has a frame time now
    for (auto _ : state) manager->animate(link);
    benchmark::DoNotOptimize(sink);
    if (manager->animations().size() != std::size_t(state.range(0))) state.SkipWithError("animations were lost");
    ox::OXAnimation::reset();
}

void BM_AnimationFrame_StdFunction(benchmark::State& state) {
    double sink = 0;
    std::vector<std::function<bool(double, double)>> blocks(std::size_t(state.range(0)), body(&sink));
    double last = 1, now = 1, total = 0;
    for (auto _ : state) {
        const double delta = now - last;
        total += delta;
        for (auto& block : blocks)
            if (!block(delta, total)) benchmark::DoNotOptimize(block);
        last = now;
    }
    benchmark::DoNotOptimize(sink);
}

}  // namespace

BENCHMARK(BM_AnimationFrame_OX)->Arg(1000);
BENCHMARK(BM_AnimationFrame_StdFunction)->Arg(1000);

int main(int argc, char** argv) {
    return ox::bench::runWithRatios(argc, argv, {{"BM_AnimationFrame_OX", "BM_AnimationFrame_StdFunction"}});
}
