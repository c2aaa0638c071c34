// Posting on the event bus beside calling the same handlers from a plain loop
// of std::function: 10 observers receive the event, 20 class keys are registered.
// Registering beside appending the same records to a vector, at two table sizes.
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

}  // namespace

BENCHMARK(OXEventBus_Register)->Arg(2000)->Arg(20000);
BENCHMARK(StdVectorWeak_Register)->Arg(2000)->Arg(20000);
BENCHMARK(OXEventBus_Post);
BENCHMARK(StdFunction_Loop);
BENCHMARK(StdFunctionWeak_Loop);

int main(int argc, char** argv) {
    return ox::bench::runWithRatios(argc, argv,
                                    {{"OXEventBus_Post", "StdFunction_Loop"},
                                     {"OXEventBus_Post", "StdFunctionWeak_Loop"},
                                     {"OXEventBus_Register", "StdVectorWeak_Register"}});
}
