// Uses every coroutine pattern the asynchronous headers document, with
// values captured the way real callers capture them (shared pointers,
// strings), in the forms that are correct with g++ 12 as well as clang: a
// lambda with captures gets a statement of its own, or its values are passed
// as arguments. Prints what differs from what the kit promises and exits 1.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kit/concurrency/OXAsyncStreamMulticaster.h"
#include "kit/concurrency/OXAsyncStreamOperations.h"
#include "kit/concurrency/OXStreamedValue.h"
#include "kit/concurrency/OXTaskSequencer.h"
#include "kit/concurrency/OXThreadSafeQueue.h"
#include "kit/execution/OXExecuteWithRetry.h"
#include "platform/async/AsyncStream.h"
#include "platform/async/Isolated.h"
#include "platform/async/Task.h"
#include "platform/async/TaskGroup.h"

namespace {

using namespace std::chrono_literals;

// Counts every mismatch that expect reports; main turns any nonzero count into exit status 1 once
// all patterns have run.
std::atomic<int> failures{0};

// Compares with operator== and, on a difference, prints only the label, not the values. It then
// keeps going, so one run reports every failing pattern.
template <class A, class B>
void expect(const A& actual, const B& expected, const char* what) {
    if (actual == expected) return;
    std::fprintf(stderr, "coroutine-patterns: %s differs\n", what);
    ++failures;
}

// Suspends on a 1 ms sleep before returning, so callers go through a real suspension rather than a
// task that finishes at once.
ox::Task<int> fetchCount() {
    co_await ox::sleep(1ms);
    co_return 42;
}
// Awaits fetchCount inside the to_string call and turns its 42 into the text "42".
ox::Task<std::string> describe() { co_return std::to_string(co_await fetchCount()); }

ox::Task<int> square(int x) { co_return x * x; }
ox::Task<std::string> greet(std::shared_ptr<const std::string> name, std::string greeting) {
    co_await ox::sleep(0s);
    co_return greeting + ", " + *name;
}

// Every change to count_ goes through isolation_.run. The lambdas capture this, so a Counter must
// outlive any task it returns.
class Counter {
public:
    ox::Task<int> increment() { return isolation_.run([this] { return ++count_; }); }
    // The amount is handed to run as an argument rather than captured, which is the argument form
    // of the patterns.
    ox::Task<int> add(int n) { return isolation_.run([this](int by) { return count_ += by; }, n); }

private:
    ox::Isolated isolation_{"Counter"};
    int count_ = 0;
};

ox::Task<> tasksAndHandles() {
    // detach starts the task at once. Its handle can then be awaited through value(), or blocked
    // on with wait() as the next check does.
    auto handle = ox::detach(describe());
    expect(co_await handle.value(), std::string("42"), "an awaited handle");
    expect(ox::detach(describe()).wait(), std::string("42"), "a waited handle");
}

ox::Task<> sequencer() {
    auto sequencer = ox::OXTaskSequencer::make();
    auto name = std::make_shared<const std::string>("sequencer");
    // A capture-less lambda may sit inside the co_await.
    expect(co_await sequencer->execute([]() -> ox::Task<int> { co_return 1; }), 1, "execute");
    // Captures: name the callable first…
    auto hello = [name] { return greet(name, "hello"); };
    // hello holds its own copy of name, so the result is "hello, sequencer".
    expect(co_await sequencer->execute(hello), std::string("hello, sequencer"), "execute by name");
    // …or pass the values as arguments…
    expect(co_await sequencer->execute(greet, name, std::string("hi")), std::string("hi, sequencer"),
           "execute with arguments");
    // …or keep the task before awaiting it.
    {
        // The lambda with its capture sits in the statement that creates kept, not in the one that
        // awaits it.
        ox::Task<std::string> kept = sequencer->execute([name] { return greet(name, "hey"); });
        expect(co_await std::move(kept), std::string("hey, sequencer"), "execute kept");
    }
    // `name` and hello's copy: the sequencer kept none, and none was destroyed twice.
    expect(name.use_count(), 2L, "the count of a captured pointer");
}

ox::Task<> continuations() {
    auto label = std::make_shared<std::string>("continued");
    // resume is called from a separate detached thread. That thread copies c and label, so both
    // stay alive after body's frame is gone.
    auto body = [label](ox::Continuation<std::string> c) { std::thread([c, label] { c.resume(*label); }).detach(); };
    expect(co_await ox::withContinuation<std::string>(body), std::string("continued"), "a continuation");
    auto withArgument = [](ox::Continuation<int> c, std::shared_ptr<std::string> text) {
        c.resume(static_cast<int>(text->size()));
    };
    // label is passed after the body and reaches it as the second parameter. "continued" has 9
    // characters, hence 9.
    expect(co_await ox::withContinuation<int>(withArgument, label), 9, "a continuation with arguments");
}

ox::Task<> taskGroups() {
    // The squares of 1, 2 and 3 are added until next() comes back empty: 1 + 4 + 9 = 14.
    int total = co_await ox::withTaskGroup<int>([](ox::TaskGroup<int>& group) -> ox::Task<int> {
        for (int i = 1; i <= 3; ++i) group.addTask(square(i));
        int sum = 0;
        while (auto value = co_await group.next()) sum += *value;
        co_return sum;
    });
    expect(total, 14, "a task group");
    // base points at 10, so the single task in each group below yields 10 * 10 = 100, whether the
    // body is named or given arguments.
    auto base = std::make_shared<int>(10);
    auto body = [base](ox::TaskGroup<int>& group) -> ox::Task<std::vector<int>> {
        group.addTask(square(*base));
        co_return co_await ox::ox_collect(group);
    };
    // (A braced list in the same expression as co_await does not compile with g++ 12.)
    std::vector<int> gathered = co_await ox::withTaskGroup<int>(body);
    expect(gathered, std::vector<int>{100}, "a task group by name");
    auto withExtra = [](ox::TaskGroup<int>& group, std::shared_ptr<int> extra) -> ox::Task<int> {
        group.addTask(square(*extra));
        // value_or(-1) covers a group that produced nothing; with one task added it gives 100.
        co_return (co_await group.next()).value_or(-1);
    };
    expect(co_await ox::withTaskGroup<int>(withExtra, base), 100, "a task group with arguments");
}

ox::Task<> isolatedObjects() {
    Counter counter;
    // The first increment takes count_ from 0 to 1, so adding 4 returns 5.
    co_await counter.increment();
    expect(co_await counter.add(4), 5, "isolated operations");
    ox::OXThreadSafeQueue<std::string> queue;
    co_await queue.enqueue("first");
    // dequeue returns an optional, so the expected value is wrapped the same way.
    expect(co_await queue.dequeue(), std::optional<std::string>("first"), "a thread-safe queue");
}

ox::Task<> retries() {
    auto attempts = std::make_shared<int>(0);
    auto flaky = [attempts]() -> ox::Task<int> {
        // The first two calls throw and the third returns the attempt count, so a retry that gets
        // past both failures yields 3.
        if (++*attempts < 3) throw std::runtime_error("transient");
        co_return *attempts;
    };
    auto always = [](const std::exception_ptr&) { return true; };
    expect(co_await ox::ox_executeWithRetry(3, 0.0, 1.0, always, flaky), 3, "a retried operation");
}

ox::Task<> streams() {
    auto [stream, producer] = ox::AsyncStream<int>::make();
    // All four values and the finish are given before anything reads, so the stream holds them
    // until they are consumed.
    for (int i = 1; i <= 4; ++i) producer.yield(i);
    producer.finish();
    auto offset = std::make_shared<int>(100);
    auto shift = [offset](int x) -> ox::Task<int> { co_return x + *offset; };
    // The filter keeps 2 and 4, and the mapping adds the shared offset of 100 to each, giving 102
    // and 104.
    auto even = ox::ox_filter(std::move(stream), [](int x) { return x % 2 == 0; });
    auto shifted = ox::ox_map(std::move(even), shift);
    std::vector<int> seen;
    while (auto value = co_await shifted.next()) seen.push_back(*value);
    expect(seen, std::vector<int>{102, 104}, "mapped and filtered streams");

    auto made = ox::OXAsyncStreamMulticaster<std::string>::make(ox::OXBufferingPolicy::bufferingNewest(1));
    // The subscriber exists before the yield, so the value reaches it; the buffer keeps only the
    // newest element.
    auto subscriber = made.multicaster->createStream();
    made.continuation.yield("fanned out");
    made.continuation.finish();
    expect(co_await subscriber.next(), std::optional<std::string>("fanned out"), "a multicaster");

    auto [value, input] = ox::OXStreamedValue<std::string>::makeStreamedValue("old");
    input.yield("new");
    auto changes = value->createStream();
    std::optional<std::string> latest;
    while (latest != "new") latest = co_await changes.next();
    expect(value->value(), std::string("new"), "a streamed value");
}

// Runs each pattern in turn, awaiting it before the next starts.
ox::Task<> everything() {
    co_await tasksAndHandles();
    co_await sequencer();
    co_await continuations();
    co_await taskGroups();
    co_await isolatedObjects();
    co_await retries();
    co_await streams();
}

}  // namespace

int main() {
    try {
        // wait blocks the main thread until every pattern has finished. An exception escaping the
        // patterns is caught below and ends the run with status 1.
        ox::detach(everything()).wait();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "coroutine-patterns: %s\n", e.what());
        return 1;
    }
    if (failures) return 1;
    std::puts("coroutine-patterns: every pattern gave what the kit promises");
    return 0;
}
