/*
 * Reads an XML or binary property list into a Value in three stages: gate, parse, convert. The
 * gate decides the form with plist_is_binary and converts text to UTF-8 through textAsUTF8. It
 * then refuses lists that nest too deep, binary lists whose shared objects would expand past the
 * limit, and any list holding a NUL in a text. libplist then parses the bytes into a tree owned by
 * a PlistPtr, and convert walks that tree recursively into Value, Array and Dictionary. The gate
 * must come first, since the parse and the recursive conversion rely on its refusals.
 */
#include "platform/bundle/internal/PropertyListReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include <plist/plist.h>

#include "platform/bundle/internal/TextEncoding.h"
#include "platform/core/NestingDepth.h"

namespace ox::bundle_detail {

namespace {

// Deleter for PlistPtr, so that the libplist tree is freed when readPropertyList returns, after
// convert has copied everything out of it.
struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Copies a malloc'd string that libplist handed out and frees it; a null pointer becomes an empty
// string.
std::string takeString(char* s) {
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

// Recursion depth here follows the list's nesting, which readPropertyList has already bounded;
// node types not listed below become an empty Value().
Value convert(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // The 64-bit pattern is reinterpreted as signed, so 0xFFFFFFFFFFFFFFFF comes back as -1.
        return Value(static_cast<long long>(static_cast<std::int64_t>(u)));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        // Not plist_get_string_val: it asserts that the text holds no NUL.
        std::uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        // Copies at most `length` bytes and stops at a NUL if one appears; a null pointer yields
        // an empty text.
        return Value(s ? std::string(s, ::strnlen(s, length)) : std::string());
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* p = plist_get_data_ptr(node, &length);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
        // A null data pointer counts as zero length, giving empty Bytes.
        return Value(Bytes(bytes, bytes + (p ? length : 0)));
    }
    case PLIST_DATE: {
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // libplist gives whole seconds plus microseconds from its reference date; shifting by
        // kReferenceDateSince1970 makes it a 1970-based time, so sec=10 and usec=250000 become the
        // shift plus 10.25.
        return Value(Date{Date::kReferenceDateSince1970 + sec + usec / 1e6});
    }
    case PLIST_UID: {
        std::uint64_t u = 0;
        plist_get_uid_val(node, &u);
        // A keyed-archive UID becomes a one-entry dictionary holding the number unsigned.
        return Value(Dictionary{{"CF$UID", Value(static_cast<unsigned long long>(u))}});
    }
    case PLIST_ARRAY: {
        Array a;
        std::uint32_t n = plist_array_get_size(node);
        a.reserve(n);
        // Items keep their array order.
        for (std::uint32_t i = 0; i < n; ++i) a.push_back(convert(plist_array_get_item(node, i)));
        return Value(std::move(a));
    }
    case PLIST_DICT: {
        Dictionary d;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            // At the end of the dictionary libplist sets `value` to null; any key it still set is
            // freed before leaving.
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            // With a repeated key the later value replaces the earlier one.
            d.insert_or_assign(takeString(key), convert(value));
        }
        std::free(it);
        return Value(std::move(d));
    }
    default:
        return Value();
    }
}

// Reads `width` bytes most significant first, so bytes 01 02 with width 2 give 258; the caller
// must keep at+width within the span.
std::uint64_t readBigEndian(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = v << 8 | b[at + i];
    return v;
}

// True when a binary property list holds a text with a NUL character. Anything
// this scan cannot make sense of is left to libplist to refuse.
bool binaryHoldsNulText(std::span<const std::uint8_t> b) {
    // A binary list has an 8-byte header and a 32-byte trailer; trailer byte 6 is the offset
    // width, bytes 8–15 the object count and bytes 24–31 the start of the offset table.
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (b.size() < kHeader + kTrailer) return false;
    std::size_t t = b.size() - kTrailer;
    std::size_t offsetSize = b[t + 6];
    std::uint64_t count = readBigEndian(b, t + 8, 8);
    std::uint64_t table = readBigEndian(b, t + 24, 8);
    // An offset width outside 1–8 or a table that starts inside the trailer is left for libplist
    // to reject.
    if (offsetSize < 1 || offsetSize > 8 || table >= t) return false;
    // Caps the count at the entries that fit before the trailer: 10 bytes of table with 4-byte
    // offsets allow 2.
    count = std::min<std::uint64_t>(count, (t - table) / offsetSize);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t at = readBigEndian(b, table + i * offsetSize, offsetSize);
        // Offsets pointing into the header or the trailer are skipped.
        if (at < kHeader || at >= t) continue;
        std::uint8_t marker = b[at];
        int kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6 && kind != 0x7) continue;  // ASCII, UTF-16, UTF-8 texts
        std::uint64_t length = marker & 0x0F;
        std::size_t start = at + 1;
        // A length nibble of 0xF means the length follows as an integer object: marker 0x1n, then
        // 2^n big-endian bytes, so 0x11 means a 2-byte length.
        if (length == 0x0F) {
            if (start >= t || (b[start] >> 4) != 0x1) continue;
            std::size_t width = std::size_t{1} << (b[start] & 0x0F);
            // Only 1, 2, 4 or 8 length bytes are read, and they must end before the trailer.
            if (width > 8 || start + 1 + width > t) continue;
            length = readBigEndian(b, start + 1, width);
            start += 1 + width;
        }
        std::size_t unit = kind == 0x6 ? 2 : 1;
        // Comparing against the remaining bytes divided by the unit avoids overflowing
        // length*unit.
        if (length > (t - start) / unit) continue;
        for (std::size_t k = 0; k < length; ++k) {
            // A UTF-16 unit is NUL only when both of its bytes are zero.
            if (b[start + k * unit] == 0 && (unit == 1 || b[start + k * unit + 1] == 0)) return true;
        }
    }
    return false;
}

// True when XML holds a NUL character, raw (which XML forbids anyway) or as a
// character reference such as "&#0;" or "&#x00;".
bool xmlHoldsNulText(std::span<const std::uint8_t> b) {
    // A raw zero byte anywhere counts.
    if (std::find(b.begin(), b.end(), 0) != b.end()) return true;
    std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
    // Scans every "&#", skips an optional x, and requires one or more zeros followed directly by
    // ";": "&#0;" and "&#x00;" match, while "&#10;" and "&#00a;" do not.
    for (std::size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
        std::size_t i = at + 2;
        bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) ++i;
        std::size_t digits = i;
        while (i < text.size() && text[i] == '0') ++i;
        if (i > digits && i < text.size() && text[i] == ';') return true;
    }
    return false;
}

}  // namespace

std::optional<Value> readPropertyList(std::span<const std::uint8_t> bytes, std::string* why) {
    // Stores the reason only when the caller passed `why`, and always returns absent.
    auto refuse = [&](std::string reason) -> std::optional<Value> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    constexpr std::string_view kInvalid = "not a valid property list";
    const std::string kTooDeep = "the property list nests deeper than " + std::to_string(kMaximumNestingDepth) + " levels";
    // libplist takes 32-bit lengths, so larger inputs are refused along with empty ones.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return refuse(std::string(kInvalid));

    // Text may come as UTF-16 or behind a UTF-8 byte order mark; libplist reads UTF-8 only.
    std::string text;
    // This check decides which set of refusals applies below.
    bool binary = plist_is_binary(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
    if (!binary) {
        std::optional<std::string> utf8 = textAsUTF8(bytes);
        if (!utf8) return refuse("malformed UTF-16 text");
        text = std::move(*utf8);
        // Text that is empty after conversion, such as a lone byte order mark, is refused.
        if (text.empty()) return refuse(std::string(kInvalid));
        // From here `bytes` points into `text`, which lives until the function returns, past the
        // parse.
        bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        // libplist recurses without a limit, so depth is measured before it parses.
        if (xmlPropertyListNestsDeeperThan(text, kMaximumNestingDepth)) return refuse(kTooDeep);
    } else if (binaryPropertyListNestsDeeperThan(bytes, kMaximumNestingDepth)) {
        return refuse(kTooDeep);
    } else if (const std::uint64_t limit = propertyListExpansionLimit(bytes.size());
               binaryPropertyListExpandsBeyond(bytes, limit)) {
        // libplist copies a shared object per reference; refused before it does.
        return refuse("the property list refers to shared objects so often that it would expand to more than " +
                      std::to_string(limit) + " objects");
    }
    // libplist 2.2 stops the process with a failed assertion when it hands out
    // a key or text that holds a NUL character; refuse such lists beforehand.
    if (binary ? binaryHoldsNulText(bytes) : xmlHoldsNulText(bytes)) return refuse(std::string(kInvalid));
    plist_t root = nullptr;
    // On failure libplist leaves `root` null, which is refused below.
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
    if (!root) return refuse(std::string(kInvalid));
    // Takes ownership only after the null check; the tree is freed after convert has returned its
    // copy.
    PlistPtr owner(root);
    return convert(root);
}

}  // namespace ox::bundle_detail
