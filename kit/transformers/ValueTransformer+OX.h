#pragma once
// The kit's ready-made value transformers: between serialized forms (texts,
// JSON arrays and dictionaries) and the model values an application works with.
// Forward is serialized form → model value, reverse is model value → serialized
// form. Seven are registered by name when the library is loaded, in this order:
//
//   "OXClassValueTransformer"         ox_classValueTransformer
//   "OXColorValueTransformer"         ox_colorValueTransformer
//   "OXUUIDValueTransformer"          ox_UUIDValueTransformer
//   "OXStandardDateValueTransformer"  ox_UTCDateFormatterValueTransformer
//   "OXTimeZoneValueTransformer"      ox_timeZoneValueTransformer
//   "OXPathValueTransformer"          ox_pathValueTransformer
//   "OXURLValueTransformer"           ox_URLValueTransformer
//
//   auto dates = ox::ValueTransformer::valueTransformerForName("OXStandardDateValueTransformer");
//   ox::Value text("2020-01-02T03:04:05.678Z");
//   auto date = dates->transformedValue(&text);             // ox::Date
//   auto ids = ox::ox_JSONArrayTransformerWithTransformer(ox::ox_UUIDValueTransformer());
//   auto uuids = ids->transformedValue(&jsonArray);         // an array of ox::UUID
//
// Model values without a kind of their own in ox::Value travel as objects:
// colors as OXColorObject, time zones as OXTimeZoneObject, runtime classes as
// OXClassObject (all below); paths are OXPath objects (kit/storage), enumeration
// members objects of their enumeration class (kit/foundation/OXEnum.h).
//
// Input is untrusted. Every value of an unexpected kind and every text that
// does not parse raises the parameter assertion (NSInvalidArgumentException,
// file "NSValueTransformer+DEDiv") with one of the messages below, where "%@"
// after "got:" is the class of the offending value: "NSString", "NSNumber",
// "NSNull", "NSArray", "NSDictionary", "NSData", "NSURL", "NSUUID", "NSDate",
// "NSError", "NSSet", an object's class name, or "(null)" for nothing.
//
//   class      forward  "Got invalid class name: %@" (the value; condition "classObject")
//              reverse  "Expected a Class, got: %@"; nothing gives nothing
//   color      forward  "Expected a NSString, got: %@", "Couldn't create color from the given hex string: '%@'"
//              reverse  "Expected a UIColor, got: %@"
//   UUID       forward  "Expected a NSString, got: %@", "Given string %@ is not according to standard UUID format"
//              reverse  "Expected a NSUUID, got: %@"; nothing gives nothing both ways
//   date       forward  "Expected a NSString, got: %@", "Given string %@ is not according to expected format"
//              reverse  "Expected a NSDate, got: %@"
//   time zone  forward  "Expected a NSString, got: %@", "Given string %@ is not a known time zone name"
//              reverse  "Expected a NSTimeZone, got: %@"
//   path       forward  "Expected a NSString, got: %@", "Couldn't create url from the string %@",
//                       "Given string %@ is not according to expected format"
//              reverse  "Expected an OXPath, got: %@"
//   URL        forward  "Expected a NSString, got: %@" (a text that is no URL gives nothing)
//              reverse  "Expected a NSURL, got: %@"
//   JSON dictionary     "Expected a dictionary, got: %@", "Transformation of key %@ with value %@ using
//                       transformer %@ returned nil" (reverse: "Reverse transformation of key …")
//   JSON array          "Expected an array, got: %@", "Transformation of object at index %lu with value %@
//                       using transformer %@ returned nil" (reverse: "Reverse transformation of object …");
//                       nothing gives nothing both ways, and the inner transformer's own failure comes first
//   enumeration by class  building "Given class %@ doesn't conform to the OXEnum protocol";
//                       forward "Given enum name is nil", "Expected a NSString, got: %@";
//                       reverse "Given enum object is nil", "Expected a <class>, got: %@"
//   enumeration by map  forward: nothing (condition "name", no message), "Map %@ must contain given name %@";
//                       reverse: nothing (condition "enumObject"), "Map %@ must contain given enum value %@"
//
// The UTC formatter of the transformers is the kit's UTC format
// ("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", "en_US_POSIX", "UTC") in one instance of its
// own, made once on first use.
//
// Threading: the transformers hold no mutable state; any thread.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/transformers/OXValueTransformer.h"
#include "platform/core/Object.h"
#include "platform/locale/DateFormatter.h"
#include "platform/ui/Color.h"

namespace ox {

// The model form of a color.
class OXColorObject : public Object {
    OX_CLASS(OXColorObject, Object)
public:
    explicit OXColorObject(Color color) : color_(std::move(color)) {}
    const Color& color() const { return color_; }
    bool isEqual(const Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override { return color_.description(); }

private:
    Color color_;
};

// The model form of a time zone: one the zone database knows, by its name.
class OXTimeZoneObject : public Object {
    OX_CLASS(OXTimeZoneObject, Object)
public:
    // Null for a name the zone database does not know.
    static std::shared_ptr<OXTimeZoneObject> timeZoneWithName(std::string_view name);
    const std::string& name() const { return name_; }
    bool isEqual(const Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override { return name_; }
    explicit OXTimeZoneObject(std::string name) : name_(std::move(name)) {}

private:
    std::string name_;
};

// The model form of a runtime class record.
class OXClassObject : public Object {
    OX_CLASS(OXClassObject, Object)
public:
    explicit OXClassObject(const Class& record) : record_(&record) {}
    const Class& record() const { return *record_; }
    bool isEqual(const Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override;

private:
    const Class* record_;
};

using OXValueTransformerRef = std::shared_ptr<OXReversibleValueTransformer>;

OXValueTransformerRef ox_classValueTransformer();
OXValueTransformerRef ox_colorValueTransformer();
OXValueTransformerRef ox_UUIDValueTransformer();
OXValueTransformerRef ox_UTCDateFormatterValueTransformer();
OXValueTransformerRef ox_dateValueTransformerWithFormatter(std::shared_ptr<const DateFormatter> formatter);
OXValueTransformerRef ox_timeZoneValueTransformer();
OXValueTransformerRef ox_pathValueTransformer();
OXValueTransformerRef ox_URLValueTransformer();
// Each value (element) through `transformer`, forward or reverse; keys and order kept.
OXValueTransformerRef ox_JSONDictionaryTransformerWithTransformer(ValueTransformer::Ref transformer);
OXValueTransformerRef ox_JSONArrayTransformerWithTransformer(ValueTransformer::Ref transformer);
// Names ↔ members of an enumeration class (one that adopts OXEnum).
OXValueTransformerRef ox_enumNameTransformerForClass(const Class& enumClass);
// Names ↔ enumeration values, from pairs (value, name); two values with one
// name raise the map's "Provided mapping (%@) is not bijective" here.
OXValueTransformerRef ox_enumTransformerWithMap(const std::vector<std::pair<Value, Value>>& valuesToNames);

// The transformers' own UTC formatter (a separate instance from the kit's
// ox_UTCDateFormatter in kit/foundation, made once per process).
const std::shared_ptr<const DateFormatter>& ox_valueTransformerUTCDateFormatter();

}  // namespace ox
