// A concurrent queue used as a reader/writer guard (sync reads, barrierSync
// writes) beside std::shared_mutex, which a user would pick instead; and a
// serial queue's async-then-wait round trips (plain, and through a group)
// beside a hand-rolled worker thread fed through a mutex-guarded deque.
// Prints ours/baseline time ratios. The flood runs measure the whole
// process's CPU time, since most of the work happens off the calling thread.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "bench/RatioReporter.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"

namespace {

// The queue and the value are static, so they are made once and shared by every run of this
// benchmark. Each iteration passes a block to the concurrent queue's sync and hands its result to
// DoNotOptimize. This times the round trip of one guarded read.
void BM_GuardRead_DispatchSync(benchmark::State& state) {
    static auto queue = ox::DispatchQueue::concurrent("bench.guard");
    static int value = 1;
    for (auto _ : state) benchmark::DoNotOptimize(queue->sync([] { return value; }));
}
// This is the baseline reader. Each iteration takes and drops a shared lock. With the default
// single benchmark thread nothing contends, so only the lock's own cost is timed.
void BM_GuardRead_SharedMutex(benchmark::State& state) {
    static std::shared_mutex mutex;
    static int value = 1;
    for (auto _ : state) {
        std::shared_lock lock(mutex);
        benchmark::DoNotOptimize(value);
    }
}

// Each write is a barrier block on a static concurrent queue. The value is passed to DoNotOptimize
// after the loop, so the increments cannot be dropped as unused.
void BM_GuardWrite_DispatchBarrierSync(benchmark::State& state) {
    static auto queue = ox::DispatchQueue::concurrent("bench.guard.write");
    static int value = 0;
    for (auto _ : state) queue->barrierSync([] { ++value; });
    benchmark::DoNotOptimize(value);
}
// This is the baseline writer: one exclusive lock per increment, the counterpart of a barrier
// write.
void BM_GuardWrite_SharedMutex(benchmark::State& state) {
    static std::shared_mutex mutex;
    static int value = 0;
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        ++value;
    }
    benchmark::DoNotOptimize(value);
}

// 100 blocks handed to another thread, then waiting until they have run.
constexpr int kBatch = 100;

// Each block captures sum by reference and i by value. The empty sync block is only a marker,
// queued behind the 100 blocks; the benchmark relies on the serial queue running blocks in order,
// so when sync returns every block has run and sum can be read.
void BM_SerialBatch_DispatchQueue(benchmark::State& state) {
    auto queue = ox::DispatchQueue::serial("bench.serial");
    int sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) queue->async([&sum, i] { sum += i; });
        queue->sync([] {});
    }
    benchmark::DoNotOptimize(sum);
}

// One thread takes std::function jobs from a deque guarded by mutex_ and runs them in the order
// they were posted. An empty function tells the thread to stop.
class Worker {
public:
    // Members are built in declaration order, so mutex_, cv_ and jobs_ exist before thread_ starts
    // loop().
    Worker() : thread_([this] { loop(); }) {}
    // The empty job is queued behind any jobs still pending, so the thread runs those first and
    // then returns, and join does not hang.
    ~Worker() {
        post({});
        thread_.join();
    }
    // The job is appended under the lock, so loop() cannot miss it between checking jobs_ and
    // waiting.
    void post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        cv_.notify_one();
    }
    // A marker job sets done once every job posted before it has run on the single worker thread.
    // The caller blocks on a local condition variable until then. The locals outlive the marker
    // because drain only returns after done is set under m.
    void drain() {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        post([&] {
            std::lock_guard lock(m);
            done = true;
            cv.notify_one();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }

private:
    // The lock is released before the job runs, so post() does not wait on a running job. The job
    // is moved out first, so the deque holds no reference to it.
    void loop() {
        for (;;) {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return !jobs_.empty(); });
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            if (!job) return;
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
};

// This baseline matches BM_SerialBatch_DispatchQueue step for step, with drain() in place of the
// marker sync.
void BM_SerialBatch_WorkerThread(benchmark::State& state) {
    Worker worker;
    int sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) worker.post([&sum, i] { sum += i; });
        worker.drain();
    }
    benchmark::DoNotOptimize(sum);
}

// 100k empty blocks handed over, then waiting until all have run.
constexpr int kFlood = 100'000;

// 100000 empty blocks measure only the cost of handing over and running a block. The final sync
// waits for all of them.
void BM_Flood_DispatchAsync(benchmark::State& state) {
    auto queue = ox::DispatchQueue::serial("bench.flood");
    for (auto _ : state) {
        for (int i = 0; i < kFlood; ++i) queue->async([] {});
        queue->sync([] {});
    }
}

// Here the blocks are submitted through the group, and group->wait() waits for them in place of a
// marker block.
void BM_Flood_DispatchGroupAsync(benchmark::State& state) {
    auto queue = ox::DispatchQueue::serial("bench.flood.group");
    auto group = ox::DispatchGroup::create();
    for (auto _ : state) {
        for (int i = 0; i < kFlood; ++i) group->async(queue, [] {});
        group->wait();
    }
}

// This is the flood baseline: the same empty jobs, waited for with drain().
void BM_Flood_WorkerThread(benchmark::State& state) {
    Worker worker;
    for (auto _ : state) {
        for (int i = 0; i < kFlood; ++i) worker.post([] {});
        worker.drain();
    }
}

// The guard benchmarks run entirely on the calling thread, so the default CPU time applies.
BENCHMARK(BM_GuardRead_DispatchSync);
BENCHMARK(BM_GuardRead_SharedMutex);
BENCHMARK(BM_GuardWrite_DispatchBarrierSync);
BENCHMARK(BM_GuardWrite_SharedMutex);
// The batches run on another thread, so wall time is used; the caller's CPU time would leave out
// the worker's share.
BENCHMARK(BM_SerialBatch_DispatchQueue)->UseRealTime();
BENCHMARK(BM_SerialBatch_WorkerThread)->UseRealTime();
// Process CPU time also counts the threads that run the blocks. Wall time sets the reported time.
BENCHMARK(BM_Flood_DispatchAsync)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flood_DispatchGroupAsync)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flood_WorkerThread)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Each pair is ours over its baseline. Both flood variants are compared with the same
// worker-thread run.
int main(int argc, char** argv) {
    return ox::bench::runWithRatios(argc, argv,
                                    {{"BM_GuardRead_DispatchSync", "BM_GuardRead_SharedMutex"},
                                     {"BM_GuardWrite_DispatchBarrierSync", "BM_GuardWrite_SharedMutex"},
                                     {"BM_SerialBatch_DispatchQueue", "BM_SerialBatch_WorkerThread"},
                                     {"BM_Flood_DispatchAsync", "BM_Flood_WorkerThread"},
                                     {"BM_Flood_DispatchGroupAsync", "BM_Flood_WorkerThread"}});
}
