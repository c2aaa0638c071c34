#pragma once
// Property lists as bytes: reading XML and binary lists into a Value, and
// writing a Value as an XML or binary list (libplist). Reading refuses what
// the bundle reader refuses (texts with NUL, nesting past
// kMaximumNestingDepth, malformed bytes) with an error record instead of a
// crash. Writing takes only property-list kinds (bool, numbers, text, bytes,
// dates, arrays, dictionaries); the OpenStep format can be named but not
// written, as the platform's serialiser cannot write it either.
//
//   ox::ErrorRef error;
//   auto bytes = ox::PropertyListSerialization::dataWithPropertyList(
//       ox::Value(ox::Dictionary{{"a", 1}}), ox::PropertyListFormat::Binary, &error);
//   auto value = ox::PropertyListSerialization::propertyListWithData(*bytes, nullptr, &error);
//
// Threading: any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/bundle/Bundle.h"  // NSCocoaErrorDomain, NSPropertyListReadCorruptError
#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace ox {

// The platform's numbering.
enum class PropertyListFormat : int { OpenStep = 1, XML = 100, Binary = 200 };

inline constexpr std::int64_t NSPropertyListWriteInvalidError = 3851;

class PropertyListSerialization {
public:
    // The list, or absent with a NSPropertyListReadCorruptError record whose
    // failure reason says why. `format` receives the format that was read.
    static std::optional<Value> propertyListWithData(std::span<const std::uint8_t> bytes,
                                                     PropertyListFormat* format = nullptr,
                                                     ErrorRef* error = nullptr);

    // The serialised list, or absent with a NSPropertyListWriteInvalidError
    // record naming the value that cannot be written (or the format).
    static std::optional<Bytes> dataWithPropertyList(const Value& plist, PropertyListFormat format,
                                                     ErrorRef* error = nullptr);

    // Whether `value` (and everything inside it) is a property-list kind.
    static bool isPropertyList(const Value& value, std::string* why = nullptr);
};

}  // namespace ox
