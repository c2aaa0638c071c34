// The asynchronous runtime and the kit's concurrency helpers beside what a user
// would write instead, as ratios in one run:
// - OXTaskSequencer::execute of an operation vs awaiting the same operation
//   directly (one operation that suspends once, as real work does, and one
//   that never suspends, the sequencer's bare cost);
// - a multicaster delivering 1 M integers to 8 subscribers vs a loop pushing
//   them into 8 std::deques under one mutex;
// - a chain of 1 M awaited trivial coroutines vs 1 M calls through std::function.

#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/RatioReporter.h"
#include "kit/concurrency/OXAsyncStreamMulticaster.h"
#include "kit/concurrency/OXTaskSequencer.h"
#include "platform/async/Task.h"

namespace {

using namespace std::chrono_literals;

constexpr int kOperations = 1000;

ox::Task<int> suspendingOperation(int i) {
    co_await ox::sleep(0s);  // gives the thread up once, like a real wait
    co_return i;
}
ox::Task<int> trivialOperation(int i) { co_return i; }

template <bool Suspending>
ox::Task<long> awaitDirectly() {
    long sum = 0;
    for (int i = 0; i < kOperations; ++i) {
        // (a conditional expression under co_await is miscompiled by g++ 12)
        if constexpr (Suspending) {
            sum += co_await suspendingOperation(i);
        } else {
            sum += co_await trivialOperation(i);
        }
    }
    co_return sum;
}

template <bool Suspending>
ox::Task<long> awaitThroughSequencer(std::shared_ptr<ox::OXTaskSequencer> sequencer) {
    long sum = 0;
    for (int i = 0; i < kOperations; ++i)
        sum += co_await sequencer->execute(
            [i] { return Suspending ? suspendingOperation(i) : trivialOperation(i); });
    co_return sum;
}

void BM_SequencerSuspending_Execute(benchmark::State& state) {
    auto sequencer = ox::OXTaskSequencer::make();
    for (auto _ : state) benchmark::DoNotOptimize(ox::detach(awaitThroughSequencer<true>(sequencer)).wait());
    state.SetItemsProcessed(state.iterations() * kOperations);
}
void BM_SequencerSuspending_Direct(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ox::detach(awaitDirectly<true>()).wait());
    state.SetItemsProcessed(state.iterations() * kOperations);
}
void BM_SequencerTrivial_Execute(benchmark::State& state) {
    auto sequencer = ox::OXTaskSequencer::make();
    for (auto _ : state) benchmark::DoNotOptimize(ox::detach(awaitThroughSequencer<false>(sequencer)).wait());
    state.SetItemsProcessed(state.iterations() * kOperations);
}
void BM_SequencerTrivial_Direct(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ox::detach(awaitDirectly<false>()).wait());
    state.SetItemsProcessed(state.iterations() * kOperations);
}

constexpr int kElements = 1'000'000;
constexpr int kSubscribers = 8;

// Delivered = every element sits in every subscriber's stream (the multicaster
// has finished them all); reading them is the subscribers' own business.
void BM_Multicast_Multicaster(benchmark::State& state) {
    for (auto _ : state) {
        auto [multicaster, input] = ox::OXAsyncStreamMulticaster<int>::make(ox::OXBufferingPolicy::bufferingNewest(1));
        std::vector<ox::AsyncStream<int>> streams;
        for (int s = 0; s < kSubscribers; ++s) streams.push_back(multicaster->createStream());
        for (int i = 0; i < kElements; ++i) input.yield(i);
        input.finish();
        // Finished subscribers leave the list once the reading task has delivered everything.
        while (multicaster->subscriberCount() != 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
        state.PauseTiming();
        streams.clear();
        multicaster.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
void BM_Multicast_DequesUnderMutex(benchmark::State& state) {
    for (auto _ : state) {
        std::mutex mutex;
        std::vector<std::deque<int>> queues(kSubscribers);
        for (int i = 0; i < kElements; ++i) {
            std::lock_guard lock(mutex);
            for (auto& q : queues) q.push_back(i);
        }
        benchmark::DoNotOptimize(queues);
        state.PauseTiming();
        queues.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}

constexpr int kChain = 1'000'000;

ox::Task<int> addOne(int x) { co_return x + 1; }

ox::Task<long> awaitChain() {
    long sum = 0;
    for (int i = 0; i < kChain; ++i) sum += co_await addOne(i);
    co_return sum;
}

void BM_Chain_AwaitedCoroutines(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ox::detach(awaitChain()).wait());
    state.SetItemsProcessed(state.iterations() * kChain);
}
void BM_Chain_StdFunctionCalls(benchmark::State& state) {
    std::function<int(int)> addOneFn = [](int x) { return x + 1; };
    benchmark::DoNotOptimize(addOneFn);
    for (auto _ : state) {
        long sum = 0;
        for (int i = 0; i < kChain; ++i) sum += addOneFn(i);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kChain);
}

// Wall time: the work runs on the runtime's threads, not the benchmark's.
BENCHMARK(BM_SequencerSuspending_Execute)->UseRealTime();
BENCHMARK(BM_SequencerSuspending_Direct)->UseRealTime();
BENCHMARK(BM_SequencerTrivial_Execute)->UseRealTime();
BENCHMARK(BM_SequencerTrivial_Direct)->UseRealTime();
BENCHMARK(BM_Multicast_Multicaster)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Multicast_DequesUnderMutex)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chain_AwaitedCoroutines)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chain_StdFunctionCalls)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return ox::bench::runWithRatios(argc, argv,
                                    {{"BM_SequencerSuspending_Execute", "BM_SequencerSuspending_Direct"},
                                     {"BM_SequencerTrivial_Execute", "BM_SequencerTrivial_Direct"},
                                     {"BM_Multicast_Multicaster", "BM_Multicast_DequesUnderMutex"},
                                     {"BM_Chain_AwaitedCoroutines", "BM_Chain_StdFunctionCalls"}});
}
