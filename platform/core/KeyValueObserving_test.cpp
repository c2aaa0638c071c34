/*
 * Tests the change-observation machinery: the order of will and did notifications, how tokens
 * outlive the observed object, and observers that drop their own or another's registration while
 * being notified. It also covers the cross-thread rules: reset waits for a call running on another
 * thread, and no call starts after reset returns. The threaded tests use Signal to force each
 * interleaving rather than leave it to timing, except the last, which relies on many rounds.
 * IndexSet ordering and its run descriptions are checked at the end.
 */
#include "platform/core/KeyValueObserving.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace ox {
namespace {

class Counter : public KeyValueObservable {
public:
    // Bracketing the increment lets an observer read count as 0 in the prior call and 1 in the
    // later one.
    void bump() {
        willChangeValueForKey("count");
        ++count;
        didChangeValueForKey("count");
    }
    // Sends both notifications with nothing changed in between, since only the notifications are
    // under test.
    void insertAt(std::size_t i) {
        willChange(KeyValueChange::Kind::Insertion, IndexSet(i), "items");
        didChange(KeyValueChange::Kind::Insertion, IndexSet(i), "items");
    }
    int count = 0;
};

std::string text(const KeyValueChange& c) {
    // Indexed by the enum's underlying value, so this order must match Kind's declaration:
    // Setting, Insertion, Removal, Replacement.
    static const char* kinds[] = {"set", "insert", "remove", "replace"};
    return std::string(c.prior ? "will " : "did ") + kinds[static_cast<int>(c.kind)] + " " + std::string(c.key) +
           (c.indexes.empty() ? "" : " " + c.indexes.description());
}

TEST(KeyValueObserving, ObserversHearTheirKeyBeforeAndAfterEachChange) {
    Counter counter;
    std::vector<std::string> seen;
    auto token = counter.addObserver("count", [&](const KeyValueChange& c) {
        seen.push_back(text(c) + " at " + std::to_string(counter.count));
    });
    // Keys are matched exactly, so a "count" change never reaches this observer, and an "items"
    // change never reaches the first one.
    auto items = counter.addObserver("items", [&](const KeyValueChange& c) { seen.push_back(text(c)); });
    counter.bump();
    counter.insertAt(4);
    EXPECT_EQ(seen, (std::vector<std::string>{"will set count at 0", "did set count at 1", "will insert items [4]",
                                              "did insert items [4]"}));
}

TEST(KeyValueObserving, DroppingTheTokenEndsTheRegistrationEvenAfterTheObjectIsGone) {
    int calls = 0;
    KeyValueObservable::Token outlived;
    {
        Counter counter;
        auto token = counter.addObserver("count", [&](const KeyValueChange&) { ++calls; });
        counter.bump();
        // The bump above made two calls (will and did); reset removes the entry, so the next bump
        // reaches no one.
        token.reset();
        counter.bump();
        // Never notified: it only has to outlive the counter, whose registry then has no owner
        // left.
        outlived = counter.addObserver("count", [&](const KeyValueChange&) { ++calls; });
    }
    outlived.reset();  // the registry is gone: nothing to do, nothing to crash
    EXPECT_EQ(calls, 2);
}

TEST(KeyValueObserving, AnObserverMayDropItsOwnRegistrationWhileNotified) {
    Counter counter;
    int calls = 0;
    KeyValueObservable::Token token;
    token = counter.addObserver("count", [&](const KeyValueChange&) {
        ++calls;
        // This runs on the notifying thread, so reset does not wait for the call; it marks the
        // slot dead, and notify skips it for the did notification.
        token.reset();
    });
    counter.bump();
    counter.bump();
    EXPECT_EQ(calls, 1);  // heard "will", then left before "did"
}

// Announces changes without changing anything, so several threads may call it.
class Beacon : public KeyValueObservable {
public:
    void ping() {
        willChangeValueForKey("ping");
        didChangeValueForKey("ping");
    }
};

// A one-shot flag threads can wait for.
class Signal {
public:
    // The flag is set under the lock and waited for with a predicate, so a raise that comes before
    // wait is still seen.
    void raise() {
        {
            std::lock_guard lock(mutex_);
            raised_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

TEST(KeyValueObserving, AnObserverDestroyingAnotherObserversOwnerSilencesIt) {
    struct Listener {
        explicit Listener(Counter& counter, int& heard)
            : heard(heard), token(counter.addObserver("count", [this](const KeyValueChange&) { ++this->heard; })) {}
        int& heard;
        KeyValueObservable::Token token;
    };
    Counter counter;
    int heard = 0;
    std::unique_ptr<Listener> listener;
    // Registered before the listener, so it is called first. notify has already collected both
    // slots, but the listener's destructor resets its token, which marks the slot dead before its
    // turn comes.
    auto first = counter.addObserver("count", [&](const KeyValueChange&) { listener.reset(); });
    listener = std::make_unique<Listener>(counter, heard);
    counter.bump();
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(listener, nullptr);
}

TEST(KeyValueObserving, ARegistrationDroppedWhileANotificationIsUnderWayIsNotCalled) {
    Beacon beacon;
    Signal entered, proceed;
    std::atomic<int> lateCalls{0};
    bool first = true;
    // Only the first call blocks; the did notification of the same ping returns at once. Only the
    // notifier thread touches `first`.
    auto blocker = beacon.addObserver("ping", [&](const KeyValueChange&) {
        if (!std::exchange(first, false)) return;
        entered.raise();
        proceed.wait();
    });
    auto dropped = beacon.addObserver("ping", [&](const KeyValueChange&) { ++lateCalls; });
    std::thread notifier([&] { beacon.ping(); });
    entered.wait();  // the notifier has its list of observers and is inside the first
    // The dropped observer has not started, so its slot lists no calling thread and reset returns
    // at once. The notifier still holds the slot, but finds it dead.
    dropped.reset();
    proceed.raise();
    notifier.join();
    EXPECT_EQ(lateCalls.load(), 0);
}

TEST(KeyValueObserving, DroppingATokenWaitsForItsCallOnAnotherThread) {
    Beacon beacon;
    Signal entered, resetting;
    std::atomic<bool> finished{false}, finishedWhenResetReturned{false};
    bool first = true;
    KeyValueObservable::Token token = beacon.addObserver("ping", [&](const KeyValueChange&) {
        if (!std::exchange(first, false)) return;
        entered.raise();
        resetting.wait();
        finished = true;
    });
    std::thread notifier([&] { beacon.ping(); });
    entered.wait();
    std::thread dropper([&] {
        // However the threads interleave, reset returns only after the observer has set finished
        // and left.
        resetting.raise();
        token.reset();
        finishedWhenResetReturned = finished.load();
    });
    dropper.join();
    notifier.join();
    EXPECT_TRUE(finishedWhenResetReturned.load());
}

TEST(KeyValueObserving, NoCallAfterResetReturnsWhileOtherThreadsNotify) {
    Beacon beacon;
    std::atomic<bool> stop{false};
    std::vector<std::thread> notifiers;
    for (int i = 0; i < 3; ++i)
        notifiers.emplace_back([&] {
            while (!stop) beacon.ping();
        });
    int violations = 0;
    std::mutex violationsMutex;
    for (int round = 0; round < 200; ++round) {
        auto dropped = std::make_shared<std::atomic<bool>>(false);
        // The flag is captured by shared pointer because a notifier may still hold this round's
        // slot, and with it this lambda, after the round ends.
        auto token = beacon.addObserver("ping", [&, dropped](const KeyValueChange&) {
            if (dropped->load()) {
                std::lock_guard lock(violationsMutex);
                ++violations;
            }
        });
        std::this_thread::yield();
        token.reset();
        // This is set only after reset returns, so an observer that sees it true was called after
        // reset had returned.
        dropped->store(true);
    }
    stop = true;
    for (auto& t : notifiers) t.join();
    EXPECT_EQ(violations, 0);
}

TEST(IndexSet, KeepsIndexesOrderedAndDescribesRuns) {
    // range(0, 3) gives 0, 1, 2; adding 1 again changes nothing, and 7 then 5 still end up in
    // ascending order.
    IndexSet s = IndexSet::range(0, 3);
    s.add(7);
    s.add(5);
    s.add(1);
    EXPECT_EQ(s.indexes(), (std::vector<std::size_t>{0, 1, 2, 5, 7}));
    EXPECT_EQ(s.description(), "[0-2, 5, 7]");
    EXPECT_TRUE(s.contains(5));
    EXPECT_FALSE(s.contains(4));
}

}  // namespace
}  // namespace ox
