// Many threads posting, registering and removing on one bus while observers are
// destroyed. Run under ThreadSanitizer and AddressSanitizer as well: a delivery
// to a destroyed observer shows up as a use after free, a missing guard as a race.
#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "kit/events/OXEventBus.h"

namespace ox {
namespace {

// Drives one bus from eight threads that each mix registrations in three forms, drops of observers
// without removal, removals and posts, while each Listener records its own liveness in a shared
// LiveSet. Ping, Pong and TaggedPong form a class chain, and TaggedPong also adopts Tagged, so one
// TaggedPong post matches the Ping, Pong and Tagged keys at once. A handler call on an object that
// is no longer in the live set counts as a dead call. Afterwards the test expects no dead calls,
// and expects null-observer removals to clear every leftover record.
class Ping : public Object {
    OX_CLASS(Ping, Object)
};
class Pong : public Ping {
    OX_CLASS(Pong, Ping)
};
class Tagged {
    OX_INTERFACE(Tagged)
public:
    virtual ~Tagged() = default;
};
class TaggedPong : public Pong, public Tagged {
    OX_CLASS(TaggedPong, Pong)
};
OX_REGISTER_CLASS(Ping, c) {}
OX_REGISTER_CLASS(Pong, c) {}
OX_REGISTER_CLASS(TaggedPong, c) { c.adopts<Tagged>(); }

// Shared by every Listener: live holds the addresses of listeners that are constructed and not yet
// destroyed, guarded by mutex, and deadCalls counts handler calls that found their own address
// absent.
struct LiveSet {
    std::mutex mutex;
    std::set<const void*> live;
    std::atomic<int> deadCalls{0};
};

class Listener : public Object {
    OX_CLASS(Listener, Object)
public:
    explicit Listener(LiveSet& set) : set_(set) {
        std::lock_guard lock(set_.mutex);
        set_.live.insert(this);
    }
    ~Listener() override {
        std::lock_guard lock(set_.mutex);
        set_.live.erase(this);
    }
    void handleEvent(const ObjectRef&) {
        {
            std::lock_guard lock(set_.mutex);
            if (!set_.live.count(this)) ++set_.deadCalls;
        }
        calls.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<int> calls{0};

private:
    LiveSet& set_;
};
OX_REGISTER_CLASS(Listener, c) { c.method("handleEvent:", &Listener::handleEvent); }

TEST(EventBusStress, ConcurrentPostsRegistrationsRemovalsAndDeaths) {
    OXEventBus bus;
    LiveSet set;
    constexpr int kThreads = 8, kRounds = 400;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    std::atomic<long> posted{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            std::vector<std::shared_ptr<Listener>> mine;
            for (int i = 0; i < kRounds; ++i) {
                // (t + i) % 4 rotates each thread through registering, dropping, removing and
                // posting; the threads start at different phases, so all four kinds overlap at any
                // moment.
                switch ((t + i) % 4) {
                    case 0: {
                        auto l = std::make_shared<Listener>(set);
                        if (i % 3 == 0) bus.addObserver(l, "handleEvent:", Ping::staticClass());
                        else if (i % 3 == 1) bus.addObserver(l, &Listener::handleEvent, Pong::staticClass());
                        else bus.addObserver(l, &Listener::handleEvent, Tagged::staticInterface());
                        mine.push_back(std::move(l));
                        break;
                    }
                    case 1:
                        // Drop an observer without removing it: its records go inert.
                        if (!mine.empty()) mine.erase(mine.begin());
                        break;
                    case 2:
                        if (!mine.empty()) {
                            // Removal under Ping also reaches the Pong key, its subclass;
                            // mine.back() stays in mine, so it stays alive and a later drop or
                            // removal may pick it again.
                            bus.removeObserver(mine.back(), Ping::staticClass());
                            bus.removeObserver(mine.back(), Tagged::staticInterface());
                        }
                        break;
                    default:
                        bus.post(i % 2 ? ObjectRef(std::make_shared<TaggedPong>()) : std::make_shared<Ping>());
                        posted.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(set.deadCalls.load(), 0);
    // Each thread reaches the posting case once every four rounds: 400 / 4 = 100 posts per thread,
    // 800 in all.
    EXPECT_EQ(posted.load(), kThreads * kRounds / 4);

    // Every observer is gone now: posting reaches nobody and one removal per key clears the records.
    EXPECT_TRUE(set.live.empty());
    bus.post(std::make_shared<TaggedPong>());
    // A null observer drops only the records of gone observers; under Object it covers the Ping
    // and Pong keys, and under Tagged the interface key, leaving every list empty but present.
    bus.removeObserver(nullptr, Object::staticClass());
    bus.removeObserver(nullptr, Tagged::staticInterface());
    for (const auto& [cls, list] : bus.classObservers()) EXPECT_TRUE(list.empty()) << cls->name();
    for (const auto& [name, list] : bus.protocolObservers()) EXPECT_TRUE(list.empty()) << name;
}

}  // namespace
}  // namespace ox
