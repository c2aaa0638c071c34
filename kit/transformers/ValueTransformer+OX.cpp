/*
 * Supplies the kit's ready-made transformers between serialized values (texts, dictionaries,
 * arrays) and model values (classes, colors, UUIDs, dates, time zones, paths, URLs, enumeration
 * members). Each builder wraps a forward and a reverse lambda in a reversible OXValueTransformer.
 * On a wrong input, these lambdas raise a parameter assertion through fail, with an operation
 * name, a condition and a message. The dictionary and array builders apply another transformer to
 * each element, in either direction. Seven of these transformers are registered by name when the
 * program loads.
 */
#include "kit/transformers/ValueTransformer+OX.h"

#include <functional>
#include <string_view>

#include "kit/collections/OXBidirectionalMap.h"
#include "kit/foundation/OXEnum.h"
#include "kit/storage/OXPath.h"
#include "kit/ui/Color+OX.h"
#include "platform/core/Exception.h"
#include "platform/core/Format.h"
#include "platform/locale/TimeZone.h"

namespace ox {

// Registers the object wrappers that carry colors, time zones and classes inside a Value.
OX_REGISTER_CLASS(OXColorObject, c) {}
OX_REGISTER_CLASS(OXTimeZoneObject, c) {}
OX_REGISTER_CLASS(OXClassObject, c) {}

// Equal only to another color object whose color compares equal.
bool OXColorObject::isEqual(const Object& other) const {
    auto* o = dynamic_cast<const OXColorObject*>(&other);
    return o && o->color_ == color_;
}
// The hash comes from the color's description, so colors equal under == are expected to share a
// description.
std::size_t OXColorObject::hash() const { return std::hash<std::string>()(color_.description()); }

// An unknown identifier gives nullptr, and the time zone transformer raises on that.
std::shared_ptr<OXTimeZoneObject> OXTimeZoneObject::timeZoneWithName(std::string_view name) {
    if (!TimeZone::isKnownIdentifier(name)) return nullptr;
    return std::make_shared<OXTimeZoneObject>(std::string(name));
}
bool OXTimeZoneObject::isEqual(const Object& other) const {
    auto* o = dynamic_cast<const OXTimeZoneObject*>(&other);
    return o && o->name_ == name_;
}
std::size_t OXTimeZoneObject::hash() const { return std::hash<std::string>()(name_); }

// Class objects are equal only when they refer to the same class record, so the hash uses the
// record's address.
bool OXClassObject::isEqual(const Object& other) const {
    auto* o = dynamic_cast<const OXClassObject*>(&other);
    return o && o->record_ == record_;
}
std::size_t OXClassObject::hash() const { return std::hash<const void*>()(record_); }
std::string OXClassObject::description() const { return record_->name(); }

namespace {

// Passed as the file part of every parameter assertion raised in this file.
constexpr std::string_view kFile = "NSValueTransformer+DEDiv";

// Marked noreturn, so the code after each check can assume the check passed.
[[noreturn]] void fail(std::string_view condition, std::string_view operation, int line, std::string_view message) {
    raiseParameterAssertion(condition, operation, kFile, line, message);
}

// The class name a type check reports for the offending value.
std::string className(const Value* v) { return v ? v->className() : "(null)"; }

std::string describeOrNull(const Value* v) { return v ? v->description() : "(null)"; }

// The text a forward transformation needs, or the expected-string failure.
const std::string& requireString(const Value* v, std::string_view operation, int line) {
    // A null value and a non-text value fail alike; for null the message reads "(null)".
    if (!v || !v->string())
        fail("[value isKindOfClass:NSString.class]", operation, line,
             stringWithFormat("Expected a NSString, got: %@", className(v)));
    return *v->string();
}

// The object of class T a reverse transformation needs, or the expected-class failure.
template <class T>
std::shared_ptr<const T> requireObject(const Value* v, std::string_view expected, std::string_view operation,
                                       int line) {
    // A null value, a value holding no object, and an object of another class all fail the same
    // way.
    std::shared_ptr<const T> object = v ? std::dynamic_pointer_cast<const T>(v->object()) : nullptr;
    if (!object)
        fail("[value isKindOfClass:class]", operation, line,
             stringWithFormat("Expected %@, got: %@", expected, className(v)));
    return object;
}

OXValueTransformerRef reversible(OXValueTransformerBlock forward, OXValueTransformerBlock reverse) {
    return OXValueTransformer::reversibleTransformerWithForwardBlock(std::move(forward), std::move(reverse));
}

// A null transformer raises with the condition "transformer" and an empty message, when the
// wrapper is built.
ValueTransformer::Ref requireTransformer(ValueTransformer::Ref t, std::string_view operation, int line) {
    if (!t) fail("transformer", operation, line, "");
    return t;
}

// The transformer's direction over one value; absent when it gave nothing.
std::optional<Value> run(const ValueTransformer& t, bool reverse, const Value* v) {
    return reverse ? t.reverseTransformedValue(v) : t.transformedValue(v);
}

// A null input passes through as nullopt, but any other value that is not a dictionary raises.
// Keys are kept, each value is run through t in the chosen direction, and the first nullopt result
// raises with its key and value.
std::optional<Value> transformDictionary(const ValueTransformer& t, bool reverse, const Value* v) {
    constexpr std::string_view op = "+[NSValueTransformer(DEDiv) ox_JSONDictionaryTransformerWithTransformer:]";
    if (!v) return std::nullopt;
    const Dictionary* in = v->dictionary();
    if (!in)
        fail("[value isKindOfClass:NSDictionary.class]", op, __LINE__,
             stringWithFormat("Expected a dictionary, got: %@", className(v)));
    // Keys of the platform's dictionaries are texts, so the key check of other
    // platforms ("Expected key to be NSString") has nothing to refuse here.
    Dictionary out;
    for (const auto& [key, value] : *in) {
        std::optional<Value> r = run(t, reverse, &value);
        if (!r)
            fail("transformedValue", op, __LINE__,
                 stringWithFormat(reverse ? "Reverse transformation of key %@ with value %@ using transformer %@ "
                                            "returned nil"
                                          : "Transformation of key %@ with value %@ using transformer %@ returned nil",
                                  key, value, t.description()));
        // Entries arrive in the input dictionary's own order, so end() is the insertion hint.
        out.emplace_hint(out.end(), key, std::move(*r));
    }
    return Value(std::move(out));
}

// A null input passes through as nullopt, but any other value that is not an array raises.
// Elements are transformed in order, and the first nullopt result raises.
std::optional<Value> transformArray(const ValueTransformer& t, bool reverse, const Value* v) {
    constexpr std::string_view op = "+[NSValueTransformer(DEDiv) ox_JSONArrayTransformerWithTransformer:]";
    if (!v) return std::nullopt;
    const Array* in = v->array();
    if (!in)
        fail("[value isKindOfClass:NSArray.class]", op, __LINE__,
             stringWithFormat("Expected an array, got: %@", className(v)));
    Array out;
    out.reserve(in->size());
    for (std::size_t i = 0; i < in->size(); ++i) {
        const Value& element = (*in)[i];
        std::optional<Value> r = run(t, reverse, &element);
        // The reported index is the first position holding an equal element. For example, in [a,
        // b, a], a failure at position 2 is reported as index 0.
        if (!r) {
            // Reported as the position of the first element equal to it.
            std::size_t index = 0;
            while (index < i && !((*in)[index] == element)) ++index;
            fail("transformedValue", op, __LINE__,
                 stringWithFormat(reverse ? "Reverse transformation of object at index %lu with value %@ using "
                                            "transformer %@ returned nil"
                                          : "Transformation of object at index %lu with value %@ using transformer "
                                            "%@ returned nil",
                                  static_cast<unsigned long>(index), element, t.description()));
        }
        out.push_back(std::move(*r));
    }
    return Value(std::move(out));
}

}  // namespace

// Maps a class name to a class object and back. The forward lambda raises "classObject" for null,
// for non-text and for unknown names alike. The reverse lambda passes null through.
OXValueTransformerRef ox_classValueTransformer() {
    constexpr std::string_view op = "+[NSValueTransformer(DEDiv) ox_classValueTransformer]";
    return reversible(
        [op](const Value* v) -> std::optional<Value> {
            const Class* c = v && v->string() ? Class::named(*v->string()) : nullptr;
            if (!c) fail("classObject", op, __LINE__, stringWithFormat("Got invalid class name: %@", describeOrNull(v)));
            return Value(std::make_shared<OXClassObject>(*c));
        },
        [op](const Value* v) -> std::optional<Value> {
            if (!v) return std::nullopt;
            return Value(requireObject<OXClassObject>(v, "a Class", op, __LINE__)->record().name());
        });
}

// Hex text to color and back. Neither direction passes null through: forward raises from
// requireString, and reverse raises from requireObject.
OXValueTransformerRef ox_colorValueTransformer() {
    constexpr std::string_view op = "+[NSValueTransformer(DEDiv) ox_colorValueTransformer]";
    return reversible(
        [op](const Value* v) -> std::optional<Value> {
            const std::string& text = requireString(v, op, __LINE__);
            // Invalid hex text skips ox_colorWithHex, so it raises the same "color" failure as a
            // text the parser refuses.
            std::optional<Color> color = ox_isValidHexColorString(text) ? ox_colorWithHex(text) : std::nullopt;
            if (!color)
                fail("color", op, __LINE__,
                     stringWithFormat("Couldn't create color from the given hex string: '%@'", text));
            return Value(std::make_shared<OXColorObject>(std::move(*color)));
        },
        [op](const Value* v) -> std::optional<Value> {
            return Value(ox_hexString(requireObject<OXColorObject>(v, "a UIColor", op, __LINE__)->color()));
        });
}

// Both directions pass null through as nullopt. Other inputs must be a standard UUID text forward
// and a UUID value in reverse.
OXValueTransformerRef ox_UUIDValueTransformer() {
    constexpr std::string_view op = "+[NSValueTransformer(DEDiv) ox_UUIDValueTransformer]";
    return reversible(
        [op](const Value* v) -> std::optional<Value> {
            if (!v) return std::nullopt;
            const std::string& text = requireString(v, op, __LINE__);
            std::optional<UUID> uuid = UUID::parse(text);
            if (!uuid)
                fail("uuid", op, __LINE__,
                     stringWithFormat("Given string %@ is not according to standard UUID format", text));
            return Value(*uuid);
        },
        [op](const Value* v) -> std::optional<Value> {
            if (!v) return std::nullopt;
            if (!v->uuid())
                fail("[value isKindOfClass:NSUUID.class]", op, __LINE__,
                     stringWithFormat("Expected a NSUUID, got: %@", className(v)));
            return Value(v->uuid()->string());
        });
}

const std::shared_ptr<const DateFormatter>& ox_valueTransformerUTCDateFormatter() {
    // Built once on first use, under the language's thread-safe initialization of statics. The
    // POSIX locale and UTC keep the text independent of the device's settings, and the pattern
    // gives milliseconds followed by a literal Z.
    static const std::shared_ptr<const DateFormatter> formatter = [] {
        auto f = std::make_shared<DateFormatter>();
        f->setLocale("en_US_POSIX");
        f->setTimeZone("UTC");
        f->setDateFormat("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'");
        return f;
    }();
    return formatter;
}

// Every call shares the single formatter returned above.
OXValueTransformerRef ox_UTCDateFormatterValueTransformer() {
    return ox_dateValueTransformerWithFormatter(ox_valueTransformerUTCDateFormatter());
}

OXValueTransformerRef ox_dateValueTransformerWithFormatter(std::shared_ptr<const DateFormatter> formatter) {
    constexpr std::string_view op = "+[NSValueTransformer(DEDiv) ox_dateValueTransformerWithFormatter:]";
    // A null formatter raises when the transformer is built. The lambdas hold the formatter's
    // shared pointer, which keeps it alive as long as the transformer.
    if (!formatter) fail("formatter", op, __LINE__, "");
    return reversible(
        [op, formatter](const Value* v) -> std::optional<Value> {
            const std::string& text = requireString(v, op, __LINE__);
            std::optional<Date> date = formatter->dateFromString(text);
            if (!date)
                fail("date", op, __LINE__,
                     stringWithFormat("Given string %@ is not according to expected format", text));
            return Value(*date);
        },
        [op, formatter](const Value* v) -> std::optional<Value> {
            if (!v || !v->date())
                fail("[value isKindOfClass:NSDate.class]", op, __LINE__,
                     stringWithFormat("Expected a NSDate, got: %@", className(v)));
            return Value(formatter->stringFromDate(*v->date()));
        });
}

// Neither direction passes null through. Forward accepts only identifiers that TimeZone knows.
OXValueTransformerRef ox_timeZoneValueTransformer() {
    constexpr std::string_view op = "+[NSValueTransformer(DEDiv) ox_timeZoneValueTransformer]";
    return reversible(
        [op](const Value* v) -> std::optional<Value> {
            const std::string& name = requireString(v, op, __LINE__);
            auto zone = OXTimeZoneObject::timeZoneWithName(name);
            if (!zone)
                fail("timeZone", op, __LINE__,
                     stringWithFormat("Given string %@ is not a known time zone name", name));
            return Value(std::move(zone));
        },
        [op](const Value* v) -> std::optional<Value> {
            return Value(requireObject<OXTimeZoneObject>(v, "a NSTimeZone", op, __LINE__)->name());
        });
}

// Forward parses the text as a URL and then as a relative path, raising "url" or "path" on the
// first failure. Reverse gives nullopt for a path with no relative URL, and raises for null or
// non-path input.
OXValueTransformerRef ox_pathValueTransformer() {
    constexpr std::string_view op = "+[NSValueTransformer(DEDiv) ox_pathValueTransformer]";
    return reversible(
        [op](const Value* v) -> std::optional<Value> {
            const std::string& text = requireString(v, op, __LINE__);
            std::optional<URL> url = URL::parse(text);
            if (!url) fail("url", op, __LINE__, stringWithFormat("Couldn't create url from the string %@", text));
            OXPath::Ref path = OXPath::pathWithRelativeURL(*url);
            if (!path)
                fail("path", op, __LINE__,
                     stringWithFormat("Given string %@ is not according to expected format", text));
            return Value(std::const_pointer_cast<OXPath>(path));
        },
        [op](const Value* v) -> std::optional<Value> {
            std::optional<URL> url = requireObject<OXPath>(v, "an OXPath", op, __LINE__)->relativeURL();
            if (!url) return std::nullopt;
            return Value(url->absoluteString());
        });
}

OXValueTransformerRef ox_URLValueTransformer() {
    constexpr std::string_view op = "+[NSValueTransformer(DEDiv) ox_URLValueTransformer]";
    return reversible(
        [op](const Value* v) -> std::optional<Value> {
            // Unlike the other builders, text that does not parse gives nullopt instead of
            // raising. A null or non-text input still raises.
            std::optional<URL> url = URL::parse(requireString(v, op, __LINE__));
            if (!url) return std::nullopt;
            return Value(std::move(*url));
        },
        [op](const Value* v) -> std::optional<Value> {
            if (!v || !v->url())
                fail("[value isKindOfClass:NSURL.class]", op, __LINE__,
                     stringWithFormat("Expected a NSURL, got: %@", className(v)));
            return Value(v->url()->absoluteString());
        });
}

// The inner transformer is checked once at build time and shared by both lambdas. The flag picks
// the inner direction, so reversing the wrapper reverses each value.
OXValueTransformerRef ox_JSONDictionaryTransformerWithTransformer(ValueTransformer::Ref transformer) {
    auto t = requireTransformer(std::move(transformer),
                                "+[NSValueTransformer(DEDiv) ox_JSONDictionaryTransformerWithTransformer:]", __LINE__);
    return reversible([t](const Value* v) { return transformDictionary(*t, false, v); },
                      [t](const Value* v) { return transformDictionary(*t, true, v); });
}

// Same scheme as the dictionary wrapper, applied to each array element in order.
OXValueTransformerRef ox_JSONArrayTransformerWithTransformer(ValueTransformer::Ref transformer) {
    auto t = requireTransformer(std::move(transformer),
                                "+[NSValueTransformer(DEDiv) ox_JSONArrayTransformerWithTransformer:]", __LINE__);
    return reversible([t](const Value* v) { return transformArray(*t, false, v); },
                      [t](const Value* v) { return transformArray(*t, true, v); });
}

OXValueTransformerRef ox_enumNameTransformerForClass(const Class& enumClass) {
    constexpr std::string_view op = "+[NSValueTransformer(DEDiv) ox_enumNameTransformerForClass:]";
    // classOperations is consulted only after the conformance check. A class that conforms but has
    // no operations raises the same failure.
    const OXEnum::ClassOperations* ops =
        enumClass.conformsTo(OXEnum::staticInterface()) ? OXEnum::classOperations(enumClass) : nullptr;
    if (!ops)
        fail("[enumClass conformsToProtocol:@protocol(OXEnum)]", op, __LINE__,
             stringWithFormat("Given class %@ doesn't conform to the OXEnum protocol", enumClass.name()));
    // The class is captured by address, so it must outlive the transformer.
    const Class* c = &enumClass;
    return reversible(
        [op, ops](const Value* v) -> std::optional<Value> {
            if (!v) fail("name", op, __LINE__, "Given enum name is nil");
            return Value(ops->enumWithName(requireString(v, op, __LINE__)));
        },
        [op, c](const Value* v) -> std::optional<Value> {
            if (!v) fail("enumObject", op, __LINE__, "Given enum object is nil");
            ObjectRef object = v->object();
            // Accepts members of the class or of its subclasses, and only if they are also OXEnum
            // objects. Anything else, null objects included, raises the class failure.
            auto* member = object && object->isKindOfClass(*c) ? dynamic_cast<const OXEnum*>(object.get()) : nullptr;
            if (!member)
                fail("[enumObject isKindOfClass:enumClass]", op, __LINE__,
                     stringWithFormat("Expected a %@, got: %@", c->name(), className(v)));
            return Value(member->name());
        });
}

OXValueTransformerRef ox_enumTransformerWithMap(const std::vector<std::pair<Value, Value>>& valuesToNames) {
    constexpr std::string_view op = "+[NSValueTransformer(DEDiv) ox_enumTransformerWithMap:]";
    // Pairs run from enumeration value to name. Forward looks a name up as an object to get its
    // value; reverse looks a value up as a key to get its name.
    auto map = std::make_shared<const OXBidirectionalMap<Value, Value>>(valuesToNames);
    return reversible(
        [op, map](const Value* v) -> std::optional<Value> {
            if (!v) fail("name", op, __LINE__, "");
            std::optional<Value> value = map->keyForObject(*v);
            if (!value)
                fail("value", op, __LINE__,
                     stringWithFormat("Map %@ must contain given name %@", map->description(), *v));
            return value;
        },
        [op, map](const Value* v) -> std::optional<Value> {
            // A null pointer raises with an empty message. A null-marker value skips the lookup
            // and raises the "name" failure below.
            if (!v) fail("enumObject", op, __LINE__, "");
            // The map refuses to look up the null marker; no enumeration value is one.
            std::optional<Value> name = v->isNull() ? std::nullopt : map->objectForKeyedSubscript(*v);
            if (!name)
                fail("name", op, __LINE__,
                     stringWithFormat("Map %@ must contain given enum value %@", map->description(), *v));
            return name;
        });
}

// Load-time registration, in table order; a name registered before is taken over.
__attribute__((constructor)) static void OXRegisterValueTransformers() {
    // Runs before main as a load-time constructor. Each call builds a fresh transformer and stores
    // it under its name.
    ValueTransformer::setValueTransformer(ox_classValueTransformer(), "OXClassValueTransformer");
    ValueTransformer::setValueTransformer(ox_colorValueTransformer(), "OXColorValueTransformer");
    ValueTransformer::setValueTransformer(ox_UUIDValueTransformer(), "OXUUIDValueTransformer");
    ValueTransformer::setValueTransformer(ox_UTCDateFormatterValueTransformer(), "OXStandardDateValueTransformer");
    ValueTransformer::setValueTransformer(ox_timeZoneValueTransformer(), "OXTimeZoneValueTransformer");
    ValueTransformer::setValueTransformer(ox_pathValueTransformer(), "OXPathValueTransformer");
    ValueTransformer::setValueTransformer(ox_URLValueTransformer(), "OXURLValueTransformer");
}

}  // namespace ox
