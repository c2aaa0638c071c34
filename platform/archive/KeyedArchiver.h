#pragma once
// Keyed archives in the phone platform's container layout: a binary property
// list with "$archiver" ("NSKeyedArchiver"), "$version" (100000), "$top"
// ({"root": UID}) and "$objects" (index 0 is "$null"), where objects refer to
// each other by UID and each non-property-list object is a dictionary whose
// "$class" UID names a class record {"$classname", "$classes": the class and its
// superclasses}. Archives of common values are readable on both platforms.
// An object met again is written once and referred to: text, numbers, dates
// and UUIDs by value (a number keeps its kind), everything else by identity
// (copies of one Value share their array, dictionary, set, bytes, URL, error or object).
//
//   std::optional<ox::Bytes> data = ox::KeyedArchiver::archivedDataWithRootObject(status, true, &error);
//   // in a class that adopts ox::NSSecureCoding:
//   void encodeWithCoder(ox::KeyedArchiver& coder) const override { coder.encodeObject(ox::Value(value_), "value"); }
//
// Supported values and their archive classes: text (inline string, NSString;
// UTF-8 without NUL characters),
// numbers and truth values (inline, NSNumber; unsigned integers above 2^63 - 1
// are not representable and fail), bytes (inline data, NSData), arrays (NSArray,
// "NS.objects"), sets (NSSet, "NS.objects"), dictionaries with text keys
// (NSDictionary, "NS.keys" and "NS.objects"), dates (NSDate, "NS.time": seconds
// since 2001-01-01), URLs (NSURL, "NS.base" $null and "NS.relative"), UUIDs
// (NSUUID, "NS.uuidbytes"), error records (NSError: "NSDomain", "NSCode" inline,
// "NSUserInfo" holding those info values that are archivable themselves; the
// others are left out), the null marker (the "$null" reference at the root and
// for encodeObject, an NSNull object inside arrays, sets and dictionaries, which
// cannot hold nothing), and kit objects that adopt NSCoding: their archive class
// is their runtime class name (OXExecutionResultStatus) followed by their
// superclasses' names up to NSObject. A failure gives no data and an error
// record (NSCocoaErrorDomain, code 4866, "NSDebugDescription" saying why).
//
// Threading: one archiver per call; the static form may be used from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Object.h"
#include "platform/core/Value.h"

namespace ox {

namespace internal {
class PropertyListBuilder;
}

class KeyedArchiver;
class KeyedUnarchiver;

// Objects that write themselves into keyed archives.
class NSCoding {
    OX_INTERFACE(NSCoding)
public:
    virtual ~NSCoding() = default;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};
// Objects that can also be read back securely: their class registers
// c.decodable() with `static std::shared_ptr<C> initWithCoder(KeyedUnarchiver&)`.
class NSSecureCoding : public NSCoding {
    OX_INTERFACE(NSSecureCoding, NSCoding)
};

inline constexpr std::int64_t NSCoderReadCorruptError = 4864;
inline constexpr std::int64_t NSCoderValueNotFoundError = 4865;
inline constexpr std::int64_t NSCoderInvalidValueError = 4866;
inline constexpr std::string_view NSDebugDescriptionErrorKey = "NSDebugDescription";

class KeyedArchiver {
public:
    // With requiringSecureCoding, every kit object in the graph must support secure coding.
    static std::optional<Bytes> archivedDataWithRootObject(const Value& rootObject, bool requiringSecureCoding,
                                                           ErrorRef* error);

    // For NSCoding::encodeWithCoder: entries of the object being written.
    void encodeObject(const Value& object, std::string_view key);
    void encodeInt64(std::int64_t value, std::string_view key);
    void encodeBool(bool value, std::string_view key);
    void encodeDouble(double value, std::string_view key);
    // Makes the whole archive fail with this reason.
    void failWithReason(std::string reason);

    ~KeyedArchiver();
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

private:
    explicit KeyedArchiver(bool requiringSecureCoding);
    std::uint64_t encodeValue(const Value& v);
    std::uint64_t encodeElement(const Value& v);
    std::uint64_t encodeInstanceOfNull();
    bool isArchivable(const Value& v) const;
    std::uint64_t classReference(const Class* cls, std::string_view platformName);
    std::uint64_t reserve();
    void setEntry(std::string_view key, std::uint64_t node);

    bool secure_;
    // The archive is built flat and written straight from here: "$objects"
    // (the node of each, by UID; a slot is reserved before the members are
    // written) and, innermost last, the references and entries of the objects
    // being written, as key, value, key, value...
    std::unique_ptr<internal::PropertyListBuilder> list_;
    std::vector<std::uint64_t> objects_;
    std::vector<std::uint64_t> pending_;
    static constexpr std::size_t kNoObject = ~std::size_t{0};
    std::size_t current_ = kNoObject;  // where the entries of the object being written start
    std::map<std::string, std::uint64_t, std::less<>> classes_;
    // Values met before -> their UID: text and numbers by node, shared
    // values by address and kind, the rest by identity.
    static constexpr std::uint64_t kNoNode = ~std::uint64_t{0};
    std::vector<std::uint64_t> uidOf_;
    std::unordered_map<std::uint64_t, std::uint64_t> byAddress_;
    std::unordered_map<std::string, std::uint64_t> shared_;
    std::vector<Value> held_;
    std::optional<std::string> failure_;
    int depth_ = 0;
};

}  // namespace ox
