// hash and isEqual of a four-property value object beside a hand-written struct
// doing the same work (same fields, same hash combination).
#include <functional>
#include <memory>
#include <string>

#include "bench/RatioReporter.h"
#include "kit/foundation/OXValueObject.h"

namespace {

// Its hash and isEqual are inherited from OXValueObject; the registration below declares the four
// properties they work over.
class Sample : public ox::OXValueObject {
    OX_CLASS(Sample, ox::OXValueObject)
public:
    Sample(std::string name, std::int64_t count, double ratio, bool flag)
        : name(std::move(name)), count(count), ratio(ratio), flag(flag) {}
    std::string name;
    std::int64_t count;
    double ratio;
    bool flag;
};
// Properties are registered in the order name, count, ratio, flag, the same order in which
// Plain::hash combines its fields.
OX_REGISTER_CLASS(Sample, c) {
    c.property("name", &Sample::name);
    c.property("count", &Sample::count);
    c.property("ratio", &Sample::ratio);
    c.property("flag", &Sample::flag);
}

struct Plain {
    std::string name;
    std::int64_t count;
    double ratio;
    bool flag;
    // The defaulted operator compares the members in declaration order and stops at the first
    // difference.
    bool operator==(const Plain&) const = default;
    // Starts from 0 and folds in each field's std::hash one after another, so the result depends
    // on the order of the four steps.
    std::size_t hash() const {
        std::size_t h = 0;
        h = ox::OXHashCombine(h, std::hash<std::string>()(name));
        h = ox::OXHashCombine(h, std::hash<std::int64_t>()(count));
        h = ox::OXHashCombine(h, std::hash<double>()(ratio));
        h = ox::OXHashCombine(h, std::hash<bool>()(flag));
        return h;
    }
};

void ValueObject_Hash(benchmark::State& state) {
    auto a = std::make_shared<Sample>("notification", 42, 0.75, true);
    // The object is made once, so only the hash call is timed.
    for (auto _ : state) benchmark::DoNotOptimize(a->hash());
}
void ValueObject_IsEqual(benchmark::State& state) {
    auto a = std::make_shared<Sample>("notification", 42, 0.75, true);
    // A second, separate object with the same four values, so the comparison returns true.
    auto b = std::make_shared<Sample>("notification", 42, 0.75, true);
    // Passed through the ox::Object base reference, the form isEqual takes.
    const ox::Object& other = *b;
    for (auto _ : state) benchmark::DoNotOptimize(a->isEqual(other));
}
void Plain_Hash(benchmark::State& state) {
    Plain a{"notification", 42, 0.75, true};
    // Letting a's address escape stops the compiler from treating the fields as constants and
    // folding the hash into a constant result.
    benchmark::DoNotOptimize(&a);
    for (auto _ : state) benchmark::DoNotOptimize(a.hash());
}
void Plain_IsEqual(benchmark::State& state) {
    Plain a{"notification", 42, 0.75, true}, b{"notification", 42, 0.75, true};
    benchmark::DoNotOptimize(&a);
    // Both addresses escape, so a == b cannot be folded to true at compile time.
    benchmark::DoNotOptimize(&b);
    for (auto _ : state) benchmark::DoNotOptimize(a == b);
}

}  // namespace

BENCHMARK(ValueObject_Hash);
BENCHMARK(ValueObject_IsEqual);
BENCHMARK(Plain_Hash);
BENCHMARK(Plain_IsEqual);

int main(int argc, char** argv) {
    return ox::bench::runWithRatios(argc, argv,
                                    {{"ValueObject_Hash", "Plain_Hash"}, {"ValueObject_IsEqual", "Plain_IsEqual"}});
}
