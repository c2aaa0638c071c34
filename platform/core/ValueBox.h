#pragma once
// The platform's generic value box: one scalar together with its type code, as
// the runtime's type encodings spell it ("q" int64, "Q" uint64, "i"/"I" 32-bit,
// "d" double, "c" char or bool…). Kit code boxes enumeration values in it and
// reads them back by type code; archives carry its scalar as a number.
//
//   auto box = ox::ValueBox::of(std::uint64_t{2});   // objCType() == "Q"
//   ox::ValueBox back = ox::ValueBox::fromNumber(decoded);  // "q", "Q", "d" or "c"
//
// Threading: an immutable value; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/core/Object.h"
#include "platform/core/Value.h"

namespace ox {

class ValueBox {
public:
    ValueBox(std::string objCType, Value scalar) : objCType_(std::move(objCType)), scalar_(std::move(scalar)) {}

    template <class T>
        requires std::is_arithmetic_v<T>
    static ValueBox of(T scalar) {
        return ValueBox(detail::typeEncoding<T>(), detail::box(scalar));
    }
    // A number as archives and property lists carry it: its type code follows
    // its kind (signed "q", unsigned "Q", floating "d", truth value "c").
    static std::optional<ValueBox> fromNumber(const Value& number) {
        switch (number.kind()) {
            case Value::Kind::Int: return ValueBox("q", number);
            case Value::Kind::UInt: return ValueBox("Q", number);
            case Value::Kind::Double: return ValueBox("d", number);
            case Value::Kind::Bool: return ValueBox("c", number);
            default: return std::nullopt;
        }
    }

    const std::string& objCType() const { return objCType_; }
    const Value& scalar() const { return scalar_; }

    friend bool operator==(const ValueBox&, const ValueBox&) = default;

private:
    std::string objCType_;
    Value scalar_;
};

}  // namespace ox
