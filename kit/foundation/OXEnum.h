#pragma once
// Enumerations as immutable object classes: each instance carries one member's
// value (an unsigned 64-bit integer) and knows its name, compares by value,
// iterates in declaration or value order, is built from a member's name, and
// takes part in secure keyed coding (key "value", a value box of type "Q").
// One template makes every such class from a list of members; a class declares
// its members and registers with OX_REGISTER_ENUM:
//
//   enum OXColorRaw : std::uint64_t { OXColorRed = 0, OXColorBlue = 5 };
//   class OXColor : public ox::OXEnumeration<OXColor, OXColorRaw> {
//       OX_CLASS(OXColor, ox::Object)
//   public:
//       using OXEnumeration::OXEnumeration;
//       static constexpr std::array<Member, 2> members{{{"OXColorRed", OXColorRed}, {"OXColorBlue", OXColorBlue}}};
//   };
//   OX_REGISTER_ENUM(OXColor)   // in the source file
//
//   auto blue = OXColor::enumWithName("OXColorBlue");   // raises for names that are no member's
//   blue->name();                                        // "OXColorBlue"
//   OXColor::enumWithLowestValue()->enumWithNextValue(); // blue; none after the highest
//
// Every call that returns a member returns a new object. A value that no member
// has may be stored (initWithValue, decoding); only name, description and
// enumWithNextValue fail on it. Failures raise: an unknown name the parameter
// assertion "Field %@ does not exist in the enum %@"; name and description of a
// memberless value "Name doesn't exist for value %ld"; enumWithNextValue of it
// "Could not find mapping for enum value %@"; unboxing a box that holds no 32-
// or 64-bit integer "Invalid type encoding for enum value: %s" (assertions);
// a missing enumeration callback the empty parameter assertion.
//
// Code that meets enumeration classes generically (value transformers) tests
// for the OXEnum interface and reaches the class operations through
// OXEnum::classOperations(record).
//
// Threading: the two tables are built once, on first use, and only read
// afterwards; every operation may be called from any thread.

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kit/collections/OXBidirectionalMap.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/core/Exception.h"
#include "platform/core/Format.h"
#include "platform/core/Object.h"
#include "platform/core/ValueBox.h"

namespace ox {

using OXEnumFieldMap = OXBidirectionalMap<std::string, std::uint64_t>;

class OXEnum {
    OX_INTERFACE(OXEnum)
public:
    virtual ~OXEnum() = default;
    virtual std::uint64_t value() const = 0;
    virtual std::string name() const = 0;
    // enumWithNextValue of any enumeration, as an object.
    virtual ObjectRef nextEnum() const = 0;

    // The class operations of an enumeration class, reachable from its record.
    struct ClassOperations {
        std::function<ObjectRef(std::string_view name)> enumWithName;
        std::function<ObjectRef()> enumWithLowestValue;
        std::function<std::vector<ObjectRef>()> fields;
        std::function<const OXEnumFieldMap&()> fieldNamesToValues;
    };
    // Null for a class that is no enumeration class.
    static const ClassOperations* classOperations(const Class& c);
    static void registerClassOperations(const Class& c, ClassOperations operations);
};

namespace detail {
[[noreturn]] void raiseUnknownEnumField(std::string_view name, std::string_view enumName, int line);
[[noreturn]] void raiseMissingEnumName(std::uint64_t value, int line);
[[noreturn]] void raiseMissingEnumMapping(const std::string& description, int line);
[[noreturn]] void raiseMissingEnumBlock(const char* condition, const char* operation, int line);
std::uint64_t unboxEnumValue(const ValueBox& box);
}  // namespace detail

template <class Derived, class Raw>
class OXEnumeration : public Object, public OXEnum, public NSSecureCoding {
public:
    struct Member {
        std::string_view name;
        std::uint64_t value;
    };
    using Ref = std::shared_ptr<Derived>;

    // initWithValue: stored unchanged, member or not.
    explicit OXEnumeration(std::uint64_t value) : value_(value) {}
    explicit OXEnumeration(Raw value) : value_(static_cast<std::uint64_t>(value)) {}

    std::uint64_t value() const override { return value_; }
    Raw rawValue() const { return static_cast<Raw>(value_); }
    std::string name() const override {
        auto name = fieldNamesToValues().keyForObject(value_);
        if (!name) detail::raiseMissingEnumName(value_, __LINE__);
        return *name;
    }
    // The member with the next higher value; none after the highest.
    Ref enumWithNextValue() const {
        const std::vector<std::uint64_t>& sorted = sortedValues();
        auto it = std::find(sorted.begin(), sorted.end(), value_);
        // description() itself would raise for want of a name, hiding this message.
        if (it == sorted.end())
            detail::raiseMissingEnumMapping(stringWithFormat("<%@: %p, %lu>", Derived::staticClass().name(),
                                                             static_cast<const void*>(this), value_),
                                            __LINE__);
        if (++it == sorted.end()) return nullptr;
        return enumWithValue(*it);
    }
    ObjectRef nextEnum() const override { return enumWithNextValue(); }

    bool isEqual(const Object& other) const override {
        if (this == &other) return true;
        return other.isKindOfClass(Derived::staticClass()) && static_cast<const Derived&>(other).value() == value_;
    }
    std::size_t hash() const override { return static_cast<std::size_t>(value_); }
    // Ascending (less) when this value is lower, as unsigned integers.
    std::strong_ordering compare(const OXEnumeration& other) const { return value_ <=> other.value_; }
    // "<OXExecutionResultStatus: 0x…, OXExecutionResultStatusSuccess: 0>"
    std::string description() const override {
        return stringWithFormat("<%@: %p, %@: %lu>", Derived::staticClass().name(), static_cast<const void*>(this),
                                name(), value_);
    }
    // A new object with the same value (copyWithZone:).
    Ref copy() const { return enumWithValue(value_); }

    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObject(ValueBox::of(value_).scalar(), "value");
    }
    // A missing "value" gives the member with value 0; anything but a number is refused.
    static Ref initWithCoder(KeyedUnarchiver& coder) {
        Value number = coder.decodeObjectOfClass("NSNumber", "value");
        if (coder.failed()) return nullptr;
        if (number.isNull()) return enumWithValue(0);
        auto box = ValueBox::fromNumber(number);
        if (!box || box->objCType() == "d" || box->objCType() == "c") {
            coder.failWithReason(stringWithFormat("%@ archive with a value that is no integer",
                                                  Derived::staticClass().name()));
            return nullptr;
        }
        return enumWithValue(unbox(*box));
    }
    static bool supportsSecureCoding() { return true; }

    static Ref enumWithValue(std::uint64_t value) { return std::make_shared<Derived>(value); }
    // initWithName: raises for a name that is no member's.
    static Ref enumWithName(std::string_view name) {
        auto value = fieldNamesToValues().objectForKeyedSubscript(std::string(name));
        if (!value) detail::raiseUnknownEnumField(name, Derived::staticClass().name(), __LINE__);
        return enumWithValue(*value);
    }
    static Ref enumWithLowestValue() { return enumWithValue(sortedValues().front()); }
    static std::vector<Ref> fields() {
        std::vector<Ref> out;
        for (const std::string& name : fieldNames()) out.push_back(enumWithName(name));
        return out;
    }
    static const std::vector<std::string>& fieldNames() { return tables().names; }
    static const OXEnumFieldMap& fieldNamesToValues() { return tables().namesToValues; }

    static void enumerateEnumUsingBlock(const std::function<void(const Ref&)>& block) {
        if (!block) detail::raiseMissingEnumBlock("block", "enumerateEnumUsingBlock", __LINE__);
        for (const Ref& member : fields()) block(member);
    }
    static void enumerateValuesUsingBlock(const std::function<void(Raw)>& block) {
        if (!block) detail::raiseMissingEnumBlock("block", "enumerateValuesUsingBlock", __LINE__);
        enumerateEnumUsingBlock([&](const Ref& member) { block(member->rawValue()); });
    }
    static void enumerateSortedValuesUsingBlock(const std::function<void(Raw)>& block) {
        if (!block) detail::raiseMissingEnumBlock("block", "enumerateSortedValuesUsingBlock", __LINE__);
        for (std::uint64_t v : sortedValues()) block(static_cast<Raw>(v));
    }

    // The value box operations (valueWith…: and …Value).
    static ValueBox box(Raw value) { return ValueBox::of(static_cast<std::uint64_t>(value)); }
    static Raw unbox(const ValueBox& box) { return static_cast<Raw>(detail::unboxEnumValue(box)); }

    // Registration with the runtime (OX_REGISTER_ENUM).
    static void describe(ClassBuilder<Derived>& c) {
        c.template adopts<OXEnum>();
        c.template adopts<NSSecureCoding>();
        c.storedProperty("value", [](const Derived& e) { return e.value(); });
        c.decodable();
        OXEnum::registerClassOperations(
            c.record(), {[](std::string_view name) -> ObjectRef { return enumWithName(name); },
                         []() -> ObjectRef { return enumWithLowestValue(); },
                         [] {
                             std::vector<ObjectRef> out;
                             for (const Ref& f : fields()) out.push_back(f);
                             return out;
                         },
                         []() -> const OXEnumFieldMap& { return fieldNamesToValues(); }});
    }

private:
    struct Tables {
        std::vector<std::string> names;
        OXEnumFieldMap namesToValues;
        std::vector<std::uint64_t> sorted;
    };
    static const Tables& tables() {
        static const Tables t = [] {
            Tables built;
            std::vector<std::pair<std::string, std::uint64_t>> pairs;
            for (const Member& m : Derived::members) {
                built.names.emplace_back(m.name);
                pairs.emplace_back(std::string(m.name), m.value);
                built.sorted.push_back(m.value);
            }
            built.namesToValues = OXEnumFieldMap(pairs);
            std::sort(built.sorted.begin(), built.sorted.end());
            return built;
        }();
        return t;
    }
    static const std::vector<std::uint64_t>& sortedValues() { return tables().sorted; }

    std::uint64_t value_;
};

}  // namespace ox

// In the enumeration's source file.
#define OX_REGISTER_ENUM(Name) \
    OX_REGISTER_CLASS(Name, c) { Name::describe(c); }
