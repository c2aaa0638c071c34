#pragma once
// Progress of a long-running operation: a fraction in [0, 1] or, at the end,
// the final value carrying the result. OXProgress is the immutable object form
// (a value object over `progress` and `result`, the result any Value);
// OXProgressValue<R> is the tagged value form generic over the result type,
// with conversions both ways. OXProgressProtocol is what stream operations
// (ox_skipProgress) ask of an element: `asProgress()` giving an OXProgressValue.
//
//   auto p = ox::OXProgress::progressWithProgress(0.25);
//   auto done = ox::OXProgress::progressWithResult(ox::Value("file.bin"));
//   ox::OXProgressValue<int> v = ox::OXProgressValue<int>::result(7);
//   v.map([](int x) { return std::to_string(x); });       // result("7")
//   auto obj = ox::OXProgressValue<ox::Value>::progress(0.4).objcProgress();
//
// A fraction below 0, above 1 or not a number raises the parameter-assertion
// exception with "Progress must be in range [0, 1], got %g", from the object
// form's constructor and from objcProgress().
//
// Threading: both forms are immutable; any thread.

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "kit/foundation/OXValueObject.h"
#include "platform/core/Exception.h"
#include "platform/core/Value.h"

namespace ox {

class OXProgress : public OXValueObject {
    OX_CLASS(OXProgress, OXValueObject)
public:
    using Ref = std::shared_ptr<const OXProgress>;

    // init: progress 0, no result.
    OXProgress() : OXProgress(0.0) {}
    // initWithProgress: raises for a fraction outside [0, 1].
    explicit OXProgress(double progress);
    // initWithResult: progress 1; a null result gives a final value without result.
    explicit OXProgress(Value result) : progress_(1.0), result_(std::move(result)) {}

    static Ref progressWithProgress(double progress) { return std::make_shared<OXProgress>(progress); }
    static Ref progressWithResult(Value result) { return std::make_shared<OXProgress>(std::move(result)); }

    double progress() const { return progress_; }
    // The null marker when there is none.
    const Value& result() const { return result_; }
    bool hasResult() const { return !result_.isNull(); }

    // A final value becomes a new final value of the transformed result; any
    // other value is returned itself.
    static Ref map(const Ref& self, const std::function<Value(const Value&)>& transform);
    // copyWithZone: the receiver itself.
    static Ref copy(const Ref& self) { return self; }

private:
    double progress_;
    Value result_;
};

namespace detail {
void checkProgressFraction(double progress);
}  // namespace detail

template <class R>
class OXProgressValue;

// Anything that presents itself as a value-form progress.
template <class T>
concept OXProgressProtocol = requires(const T& t) {
    { t.asProgress() };
    typename std::decay_t<decltype(std::declval<const T&>().asProgress())>::ResultType;
    requires std::same_as<std::decay_t<decltype(std::declval<const T&>().asProgress())>,
                          OXProgressValue<typename std::decay_t<decltype(std::declval<const T&>().asProgress())>::ResultType>>;
};

// An outcome type with a success value or a failure (std::expected-like).
template <class T>
concept OXOutcome = requires(const T& t) {
    { t.has_value() } -> std::convertible_to<bool>;
    t.value();
    t.error();
};

template <class R>
class OXProgressValue {
public:
    using ResultType = R;

    static OXProgressValue progress(double fraction) { return OXProgressValue(Fraction{fraction}); }
    static OXProgressValue result(R value) { return OXProgressValue(std::move(value)); }

    bool isResult() const { return value_.index() == 1; }
    // The fraction; 1 for the result case.
    double progress() const { return isResult() ? 1.0 : std::get<0>(value_).value; }
    // The payload of the result case; none for a fraction.
    std::optional<R> result() const {
        if (!isResult()) return std::nullopt;
        return std::get<1>(value_);
    }
    const OXProgressValue& asProgress() const { return *this; }

    // The result case transformed (a throwing transform propagates); a fraction kept.
    template <class F, class S = std::invoke_result_t<F&, const R&>>
    OXProgressValue<S> map(F transform) const {
        if (!isResult()) return OXProgressValue<S>::progress(std::get<0>(value_).value);
        return OXProgressValue<S>::result(transform(std::get<1>(value_)));
    }

    friend bool operator==(const OXProgressValue& a, const OXProgressValue& b)
        requires std::equality_comparable<R>
    {
        if (a.value_.index() != b.value_.index()) return false;
        if (!a.isResult()) return std::get<0>(a.value_).value == std::get<0>(b.value_).value;
        return std::get<1>(a.value_) == std::get<1>(b.value_);
    }

    // The case (0 fraction, 1 result) hashed first, then the payload.
    std::size_t hash() const
        requires requires(const R& r) { std::hash<R>{}(r); }
    {
        std::size_t h = OXHashCombine(0, value_.index());
        const std::size_t payload = isResult() ? std::hash<R>{}(std::get<1>(value_))
                                               : std::hash<double>{}(std::get<0>(value_).value);
        return OXHashCombine(h, payload);
    }

    // From the object form, for a result type that holds a Value or a kit object.
    static OXProgressValue fromObject(const OXProgress& p)
        requires std::same_as<R, Value> || std::same_as<R, ObjectRef>
    {
        if (!p.hasResult()) return progress(p.progress());
        if constexpr (std::same_as<R, Value>) {
            return result(p.result());
        } else {
            ObjectRef object = p.result().object();
            OX_PARAMETER_ASSERT(object != nullptr, "Progress result is no object: %@", p.result());
            return result(std::move(object));
        }
    }

    // To the object form; the result is converted to a Value first. Raises for
    // a fraction outside [0, 1].
    OXProgress::Ref objcProgress() const
        requires std::constructible_from<Value, const R&>
    {
        if (!isResult()) return OXProgress::progressWithProgress(std::get<0>(value_).value);
        return OXProgress::progressWithResult(Value(std::get<1>(value_)));
    }

    // For an outcome result type: the success value of a result holding one.
    auto successResult() const
        requires OXOutcome<R>
    {
        using V = std::decay_t<decltype(std::declval<const R&>().value())>;
        if (!isResult() || !std::get<1>(value_).has_value()) return std::optional<V>();
        return std::optional<V>(std::get<1>(value_).value());
    }
    // For an outcome result type: the failure of a result holding one.
    auto failureResult() const
        requires OXOutcome<R>
    {
        using E = std::decay_t<decltype(std::declval<const R&>().error())>;
        if (!isResult() || std::get<1>(value_).has_value()) return std::optional<E>();
        return std::optional<E>(std::get<1>(value_).error());
    }

private:
    struct Fraction {
        double value;
    };
    explicit OXProgressValue(Fraction f) : value_(std::in_place_index<0>, f) {}
    explicit OXProgressValue(R r) : value_(std::in_place_index<1>, std::move(r)) {}

    std::variant<Fraction, R> value_;
};

}  // namespace ox

template <class R>
    requires requires(const ox::OXProgressValue<R>& p) { p.hash(); }
struct std::hash<ox::OXProgressValue<R>> {
    std::size_t operator()(const ox::OXProgressValue<R>& p) const { return p.hash(); }
};
