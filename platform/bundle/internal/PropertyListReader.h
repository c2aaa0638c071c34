#pragma once
// Reads an XML or binary property list through libplist into an ox::Value.
// Integers come back signed: libplist 2.2 keeps negative XML integers as their
// two's-complement 64-bit pattern and offers no way to tell them from values
// above 2^63, so those are read as negative. Dates become ox::Date, data
// ox::Bytes, keyed-archive UIDs {"CF$UID" = n}. A list with a key or text that
// holds a NUL character is refused, as libplist 2.2 aborts on those, and so is
// one nested deeper than kMaximumNestingDepth, and a binary one whose shared
// objects would expand past propertyListExpansionLimit (NestingDepth.h). XML may be UTF-8 (with or
// without a byte order mark) or UTF-16 (either byte order).
//
// Threading: any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/core/Value.h"

namespace ox::bundle_detail {

// Absent when the bytes are no property list, with the reason in `why`.
std::optional<Value> readPropertyList(std::span<const std::uint8_t> bytes, std::string* why = nullptr);

// The OpenStep text form: dictionaries, arrays, texts (quoted or bare) and
// <hex> data, with comments; a top level of bare "key = value;" entries is a
// dictionary. Same limits as above: no NUL in texts, kMaximumNestingDepth.
std::optional<Value> readOpenStepPropertyList(std::span<const std::uint8_t> bytes, std::string* why = nullptr);

}  // namespace ox::bundle_detail
