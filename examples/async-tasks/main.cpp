// The kit's asynchronous helpers in one small program: a flaky download
// retried with growing waits, its progress streamed to two subscribers (a
// progress bar and a result printer), and a sequencer that keeps three writes
// in the order they were submitted although they take different times.
//
//   ./build/examples/async-tasks/async-tasks

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "kit/concurrency/OXAsyncStreamMulticaster.h"
#include "kit/concurrency/OXAsyncStreamOperations.h"
#include "kit/concurrency/OXTaskSequencer.h"
#include "kit/errors/OXError.h"
#include "kit/execution/OXExecuteWithRetry.h"
#include "kit/execution/OXProgress.h"
#include "platform/async/Task.h"

namespace {

using namespace std::chrono_literals;
using Progress = ox::OXProgressValue<std::string>;
using Clock = std::chrono::steady_clock;

// Set during static initialization, before main runs; every stamp that say prints is measured from
// it.
const Clock::time_point started = Clock::now();

void say(const std::string& line) {
    // One lock for all callers, so lines from coroutines that resume on other threads never
    // interleave.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    std::printf("%5lld ms  %s\n", static_cast<long long>(ms), line.c_str());
    // Flushing makes each line appear when it is printed, even when stdout is a pipe.
    std::fflush(stdout);
}

// Shared by every attempt: the producer side of the progress stream and a running count of
// attempts.
struct Download {
    ox::AsyncStream<Progress>::Producer progress;
    int attempts = 0;
};

// Fails twice with a transient error, then delivers; reports progress as it goes.
ox::Task<std::string> flakyFetch(std::shared_ptr<Download> download) {
    // Attempts 1 and 2 throw and attempt 3 returns the body; each attempt first yields 0.25, 0.5
    // and 0.75, with 20 ms between them.
    const int attempt = ++download->attempts;
    say("fetch: attempt " + std::to_string(attempt));
    for (double fraction : {0.25, 0.5, 0.75}) {
        download->progress.yield(Progress::progress(fraction));
        co_await ox::sleep(20ms);
    }
    if (attempt < 3)
        throw ox::ErrorException(ox::ox_errorWithCodeDescription(ox::OXErrorCodeDownloadFailed,
                                                                 "connection reset during attempt %d", attempt));
    co_return "1234 bytes of forecast";
}

// The retry predicate rethrows the error to inspect its type. Only an ox::ErrorException whose
// code is OXErrorCodeDownloadFailed counts as transient, while any other exception stops the
// retries. The "will retry" line is printed for every ox::ErrorException, whatever its code.
bool isTransient(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ox::ErrorException& e) {
        say(std::string("fetch: failed, ") + ox::ox_errorDescription(e.error()).value_or("?") + "; will retry");
        return e.error()->code() == ox::OXErrorCodeDownloadFailed;
    } catch (...) {
        return false;
    }
}

ox::Task<> progressBar(ox::AsyncStream<Progress> updates) {
    // The loop ends when next() yields nothing, which happens after finish() is called in demo.
    while (auto update = co_await updates.next()) {
        // Worked example: 0.75 gives percent 75, which draws 7 '#' and 3 '.'.
        const int percent = static_cast<int>(update->progress() * 100);
        say("  bar:    [" + std::string(percent / 10, '#') + std::string(10 - percent / 10, '.') + "] " +
            std::to_string(percent) + "%");
    }
    say("  bar:    done");
}

ox::Task<> resultPrinter(ox::AsyncStream<Progress> updates) {
    // The printer sees only result values; progress fractions are dropped before they reach this
    // loop.
    auto results = ox::ox_skipProgress(std::move(updates));
    while (auto result = co_await results.next()) say("  result: " + *result);
}

ox::Task<int> write(std::string name, std::chrono::milliseconds takes) {
    say("sequencer: write " + name + " starts (takes " + std::to_string(takes.count()) + " ms)");
    co_await ox::sleep(takes);
    say("sequencer: write " + name + " done");
    // Returns the name's length, which is 1 for every write here; the value is never used.
    co_return static_cast<int>(name.size());
}

ox::Task<> demo() {
    say("-- a flaky download, retried after 100 ms and 200 ms, its progress shown twice");
    auto made = ox::OXAsyncStreamMulticaster<Progress>::make(ox::OXBufferingPolicy::bufferingNewest(1));
    // Both subscriber streams are created before the download starts, so each is in place before
    // the first update.
    auto bar = ox::detach(progressBar(made.multicaster->createStream()));
    auto printer = ox::detach(resultPrinter(made.multicaster->createStream()));
    // The Download holds a copy of the same producer that demo later uses to yield the result and
    // finish.
    auto download = std::make_shared<Download>(Download{made.continuation});
    // A lambda with captures gets a statement of its own, outside the co_await
    // (g++ 12 would destroy its captures twice there).
    auto fetch = [download] { return flakyFetch(download); };
    // With a base of 0.1 s and a factor of 2.0, the first wait is 0.1 s and the second is 0.1 ×
    // 2.0 = 0.2 s.
    std::string body = co_await ox::ox_executeWithRetry(3, 0.1, 2.0, isTransient, fetch);
    made.continuation.yield(Progress::result(body));
    // finish() ends both subscriber loops; without it, the two awaits below would never return.
    made.continuation.finish();
    // Both subscribers are drained before the sequencer section starts, so the two sections'
    // output does not mix.
    co_await bar.value();
    co_await printer.value();

    say("-- three writes submitted in order a, b, c; b and c are quicker, yet finish in order");
    auto sequencer = ox::OXTaskSequencer::make();
    auto submitters = ox::DispatchQueue::serial("example.submitters");
    // The sequencer runs the writes in the order execute was called, so b and c wait for a even
    // though a takes 60 ms.
    auto a = ox::detach(sequencer->execute([] { return write("a", 60ms); }), submitters);
    auto b = ox::detach(sequencer->execute([] { return write("b", 10ms); }), submitters);
    auto c = ox::detach(sequencer->execute([] { return write("c", 30ms); }), submitters);
    co_await a.value();
    co_await b.value();
    co_await c.value();
}

}  // namespace

int main() {
    try {
        // wait() blocks main until demo completes; an exception that escapes it is reported by the
        // catch below, and main returns 1.
        ox::detach(demo()).wait();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "async-tasks: %s\n", e.what());
        return 1;
    }
    return 0;
}
