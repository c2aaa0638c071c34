// Dynamic dispatch by name with one object argument beside calling the same
// member function through std::function; and a call through a swizzled method
// (a hook that calls the previous implementation) beside the same call of an
// identical method left as it was.
#include <functional>
#include <memory>

#include "bench/RatioReporter.h"
#include "kit/runtime/OXSwizzler.h"
#include "kit/runtime/Object+DynamicDispatch.h"

namespace {

// Both methods have the same body; bumping calls gives each call a side effect, so the work behind
// dispatch and behind std::function is identical.
class Echo : public ox::Object {
    OX_CLASS(Echo, ox::Object)
public:
    ox::ObjectRef pick(const ox::ObjectRef& a) {
        ++calls;
        return a;
    }
    ox::ObjectRef pickToo(const ox::ObjectRef& a) {
        ++calls;
        return a;
    }
    long calls = 0;
};

// "pickToo:" and "pickSwizzled:" are both bound to Echo::pickToo, so the swizzled and unswizzled
// calls reach the same function and differ only by the hook wrapped around one of them.
OX_REGISTER_CLASS(Echo, c) {
    c.method("pick:", &Echo::pick);
    c.method("pickToo:", &Echo::pickToo);
    c.method("pickSwizzled:", &Echo::pickToo);
}

// The argument is boxed into a Value once here, so the dispatch loops do not box it on every
// iteration; the std::function case passes the ObjectRef itself.
struct Setup {
    std::shared_ptr<Echo> target = std::make_shared<Echo>();
    ox::ObjectRef argument = std::make_shared<Echo>();
    ox::Value boxedArgument{argument};
    Setup() {
        ox::OXSwizzler::swizzle("pickSwizzled:", ox::OXSwizzlerTypeInstanceMethod, ox::OXSwizzlerModeOwnMethods,
                                Echo::staticClass(),
                                [](const ox::Implementation& previous, const ox::MethodInfo&) -> ox::Implementation {
                                    // The hook forwards the receiver and arguments unchanged to
                                    // the previous implementation, so its cost is the added layer
                                    // alone.
                                    return [&previous](const ox::Receiver& self, std::span<const ox::Value> args) {
                                        return previous(self, args);
                                    };
                                });
    }
};

// A function-local static, so the swizzle is installed once, on first use by whichever benchmark
// runs first, and every benchmark shares the same target and argument.
Setup& setup() {
    static Setup s;
    return s;
}

void OXDispatch_WithObject(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        auto r = ox::ox_dispatchSelector(*s.target, "pick:", s.boxedArgument);
        benchmark::DoNotOptimize(r);
    }
}

void StdFunction_WithObject(benchmark::State& state) {
    Setup& s = setup();
    // A std::function built from a member pointer is called as call(object, argument) and invokes
    // pick on that object.
    std::function<ox::ObjectRef(Echo&, const ox::ObjectRef&)> call = &Echo::pick;
    for (auto _ : state) {
        auto r = call(*s.target, s.argument);
        benchmark::DoNotOptimize(r);
    }
}

void OXSwizzled_Call(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        auto r = ox::ox_dispatchSelector(*s.target, "pickSwizzled:", s.boxedArgument);
        benchmark::DoNotOptimize(r);
    }
}

void Original_Call(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        auto r = ox::ox_dispatchSelector(*s.target, "pickToo:", s.boxedArgument);
        benchmark::DoNotOptimize(r);
    }
}

BENCHMARK(OXDispatch_WithObject);
BENCHMARK(StdFunction_WithObject);
BENCHMARK(OXSwizzled_Call);
BENCHMARK(Original_Call);

}  // namespace

int main(int argc, char** argv) {
    return ox::bench::runWithRatios(argc, argv,
                                    {{"OXDispatch_WithObject", "StdFunction_WithObject"},
                                     {"OXSwizzled_Call", "Original_Call"}});
}
