#pragma once
// The platform's value transformer: an object that turns a value into another
// (transformedValue, the forward direction) and, when it allows it, back
// (reverseTransformedValue). Model and serialization code find transformers by
// name in one process-wide registry, which libraries fill when they are loaded.
//
//   class Doubler : public ox::ValueTransformer {
//   public:
//       std::optional<ox::Value> transformedValue(const ox::Value* v) const override { … }
//   };
//   ox::ValueTransformer::setValueTransformer(std::make_shared<Doubler>(), "Doubler");
//   auto t = ox::ValueTransformer::valueTransformerForName("Doubler");   // null when none has the name
//   ox::Value two(2);
//   std::optional<ox::Value> four = t->transformedValue(&two);
//
// A value is passed by pointer, so that transforming the elements of a large
// container copies none of them; a null pointer is "nothing given" (absent),
// and the null marker (ox::Value(ox::Null{})) is a value like any other. An
// absent result is std::nullopt. A transformer that does not
// allow reverse transformation raises the invalid-argument exception when asked
// for one, with the reason "<class name> does not allow reverse transformation".
//
// Threading: the registry may be read and changed from any thread; a
// transformer looked up stays valid while the caller holds it, even when its
// name is given to another. Transformers themselves say what they allow.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Object.h"
#include "platform/core/Value.h"

namespace ox {

class ValueTransformer : public Object {
    OX_CLASS(ValueTransformer, Object)
public:
    using Ref = std::shared_ptr<ValueTransformer>;

    // Forward: the value this transformer makes of `value`.
    virtual std::optional<Value> transformedValue(const Value* value) const = 0;
    // Reverse: by default the forward transformation, when reversal is allowed.
    virtual std::optional<Value> reverseTransformedValue(const Value* value) const;
    virtual bool allowsReverseTransformation() const { return true; }
    // The class of the values the forward direction makes.
    virtual const Class& transformedValueClass() const { return Object::staticClass(); }

    // Registers `transformer` under `name`, replacing one already there; a null
    // transformer removes the name.
    static void setValueTransformer(Ref transformer, std::string_view name);
    // Null when no transformer has the name.
    static Ref valueTransformerForName(std::string_view name);
    // Every registered name, sorted.
    static std::vector<std::string> valueTransformerNames();
};

}  // namespace ox
