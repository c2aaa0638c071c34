#pragma once
// JSON reading and writing between text and ox::Value. Objects become
// dictionaries, arrays arrays, integers Int (UInt above the signed range),
// other numbers Double, null the null marker. Writing accepts exactly those
// kinds; anything else (bytes, URLs, dates, objects, non-finite numbers, text
// that is not UTF-8) is an error, not an exception.
//
//   ox::ErrorRef error;
//   std::optional<ox::Value> doc = ox::JSONSerialization::JSONObjectWithData(body, &error);
//   std::optional<std::string> text = ox::JSONSerialization::dataWithJSONObject(*doc, &error);
//
// Errors are NSCocoaErrorDomain records: 3840 for unreadable JSON, 3851 for a
// value that cannot be written, with a localized description saying why.
// Threading: any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Error.h"
#include "platform/core/NestingDepth.h"
#include "platform/core/Value.h"

namespace ox {

inline constexpr std::int64_t NSPropertyListReadCorruptErrorCode = 3840;
inline constexpr std::int64_t NSPropertyListWriteInvalidErrorCode = 3851;

struct JSONSerialization {
    // Parse a whole document; nesting deeper than `maxDepth` is refused, and a
    // larger `maxDepth` than the shared kMaximumNestingDepth counts as that.
    static std::optional<Value> JSONObjectWithData(std::string_view data, ErrorRef* error = nullptr,
                                                   std::size_t maxDepth = kMaximumNestingDepth);
    // Compact JSON text (no pretty-printing); object keys in sorted order.
    static std::optional<std::string> dataWithJSONObject(const Value& object, ErrorRef* error = nullptr);
    static bool isValidJSONObject(const Value& object);
};

}  // namespace ox
