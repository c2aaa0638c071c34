// Posting on the event bus beside calling the same handlers from a plain loop
// of std::function: 10 observers receive the event, 20 class keys are registered.
// Registering beside appending the same records to a vector, at two table sizes.
// Removing one observer from buses of 100, 1000 and 10000 (and registering it
// again, so that the bus keeps its size), with the growth from the smallest.
#include <functional>
#include <memory>
#include <vector>

#include "bench/RatioReporter.h"
#include "kit/events/OXEventBus.h"

namespace {

class BaseEvent : public ox::Object {
    OX_CLASS(BaseEvent, ox::Object)
};
class TickEvent : public BaseEvent {
    OX_CLASS(TickEvent, BaseEvent)
};
OX_REGISTER_CLASS(BaseEvent, c) {}
OX_REGISTER_CLASS(TickEvent, c) {}

class Observer : public ox::Object {
public:
    void handle(const ox::ObjectRef& event) {
        ++count;
        benchmark::DoNotOptimize(event.get());
    }
    long count = 0;
};

struct Setup {
    std::vector<std::shared_ptr<Observer>> receivers, others;
    ox::OXEventBus bus;
    ox::ObjectRef event = std::make_shared<TickEvent>();
    Setup() {
        for (int i = 0; i < 10; ++i) {
            receivers.push_back(std::make_shared<Observer>());
            bus.addObserver(receivers.back(), &Observer::handle,
                            i % 2 ? TickEvent::staticClass() : BaseEvent::staticClass());
        }
        // 18 further keys the event does not match.
        for (int i = 0; i < 18; ++i) {
            auto* key = new ox::Class("BenchKey" + std::to_string(i), &ox::Object::staticClass());
            others.push_back(std::make_shared<Observer>());
            bus.addObserver(others.back(), &Observer::handle, *key);
        }
    }
};

void OXEventBus_Post(benchmark::State& state) {
    static Setup s;
    for (auto _ : state) s.bus.post(s.event);
}

// The same handlers called through std::function holding the observers by pointer.
void StdFunction_Loop(benchmark::State& state) {
    static Setup s;
    std::vector<std::function<void(const ox::ObjectRef&)>> handlers;
    for (auto& o : s.receivers) handlers.push_back([p = o.get()](const ox::ObjectRef& e) { p->handle(e); });
    for (auto _ : state)
        for (auto& h : handlers) h(s.event);
}

// The same, holding the observers weakly as the bus does (lock, call, release).
void StdFunctionWeak_Loop(benchmark::State& state) {
    static Setup s;
    std::vector<std::function<void(const ox::ObjectRef&)>> handlers;
    for (auto& o : s.receivers)
        handlers.push_back([w = std::weak_ptr<Observer>(o)](const ox::ObjectRef& e) {
            if (auto p = w.lock()) p->handle(e);
        });
    for (auto _ : state)
        for (auto& h : handlers) h(s.event);
}

// Registering n observers under one class key, per registration: flat in n when a
// registration costs the same whatever the table already holds.
struct Crowd {
    std::vector<std::shared_ptr<Observer>> observers;
    explicit Crowd(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) observers.push_back(std::make_shared<Observer>());
    }
};

void OXEventBus_Register(benchmark::State& state) {
    Crowd crowd(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        ox::OXEventBus bus;
        for (auto& o : crowd.observers) bus.addObserver(o, &Observer::handle, TickEvent::staticClass());
        benchmark::DoNotOptimize(&bus);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same records appended to a plain vector.
void StdVectorWeak_Register(benchmark::State& state) {
    Crowd crowd(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::shared_ptr<const std::function<void(const ox::ObjectRef&)>>> records;
        for (auto& o : crowd.observers)
            records.push_back(std::make_shared<const std::function<void(const ox::ObjectRef&)>>(
                [w = std::weak_ptr<Observer>(o)](const ox::ObjectRef& e) {
                    if (auto p = w.lock()) p->handle(e);
                }));
        benchmark::DoNotOptimize(records.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The oldest observer goes and comes back at the end: per iteration one removal
// and one registration, on a bus that stays at n observers under one key.
void OXEventBus_RemoveAndAddBack(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Crowd crowd(n);
    ox::OXEventBus bus;
    for (auto& o : crowd.observers) bus.addObserver(o, &Observer::handle, TickEvent::staticClass());
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& o = crowd.observers[next];
        next = next + 1 == n ? 0 : next + 1;
        bus.removeObserver(o, TickEvent::staticClass());
        bus.addObserver(o, &Observer::handle, TickEvent::staticClass());
    }
}

}  // namespace

BENCHMARK(OXEventBus_RemoveAndAddBack)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(OXEventBus_Register)->Arg(2000)->Arg(20000);
BENCHMARK(StdVectorWeak_Register)->Arg(2000)->Arg(20000);
BENCHMARK(OXEventBus_Post);
BENCHMARK(StdFunction_Loop);
BENCHMARK(StdFunctionWeak_Loop);

int main(int argc, char** argv) {
    return ox::bench::runWithRatios(argc, argv,
                                    {{"OXEventBus_Post", "StdFunction_Loop"},
                                     {"OXEventBus_Post", "StdFunctionWeak_Loop"},
                                     {"OXEventBus_Register", "StdVectorWeak_Register"},
                                     // growth: the larger buses beside the smallest
                                     {"OXEventBus_RemoveAndAddBack/1000", "OXEventBus_RemoveAndAddBack/100"},
                                     {"OXEventBus_RemoveAndAddBack/10000", "OXEventBus_RemoveAndAddBack/100"}});
}
