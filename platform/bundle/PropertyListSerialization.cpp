/*
 * Converts between Value trees and property-list bytes through libplist. Writing first runs
 * refusal() over the whole tree, so toPlist() only sees values it can map. It then builds a
 * libplist node tree, owned by PlistPtr, and serialises it as XML or binary. Reading sniffs the
 * format from the leading bytes and hands the input to the OpenStep reader or the XML/binary
 * reader. A result holding non-UTF-8 text is rejected with the same corrupt-data error as a failed
 * parse. BinaryDictionaryWriter keeps one libplist dictionary and owns the last binary buffer it
 * produced until the next binary() call or its destruction.
 */
#include "platform/bundle/PropertyListSerialization.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include <plist/plist.h>

#include "platform/bundle/internal/BinaryDictionaryWriter.h"
#include "platform/bundle/internal/PropertyListReader.h"
#include "platform/bundle/internal/TextEncoding.h"
#include "platform/core/NestingDepth.h"

namespace ox {

namespace {

// Lets PlistPtr free a whole node tree, children included, on every return path.
struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Both texts go into the error's info dictionary; callers and tests read the cause back through
// NSLocalizedFailureReasonErrorKey.
ErrorRef makeError(std::int64_t code, std::string description, std::string reason) {
    return Error::make(std::string(NSCocoaErrorDomain), code,
                       Dictionary{{std::string(NSLocalizedDescriptionKey), std::move(description)},
                                  {std::string(NSLocalizedFailureReasonErrorKey), std::move(reason)}});
}

// Texts and keys reach libplist as C strings, which would be cut short at a NUL.
bool holdsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Why `v` cannot be written, or empty when it can.
std::string refusal(const Value& v, std::size_t depth) {
    // Depth counts containers entered: the root is 0 and each container checks its elements at
    // depth + 1, so a container at depth kMaximumNestingDepth is refused. The first reason met in
    // iteration order is returned.
    switch (v.kind()) {
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::UInt:
    case Value::Kind::Bytes:
        return {};
    case Value::Kind::Double:
        // NaN and infinities are refused for reals, and so is a date whose interval is not finite,
        // before toPlist floors and clamps it.
        return std::isfinite(*v.doubleValue()) ? std::string() : "a number that is not finite";
    case Value::Kind::Date:
        return std::isfinite(v.date()->timeIntervalSince1970) ? std::string() : "a date that is not finite";
    case Value::Kind::String:
        // NUL is checked before UTF-8 so the reason names the cut-off risk rather than the
        // encoding.
        if (holdsNul(*v.string())) return "a text holding a NUL character";
        return bundle_detail::isValidUTF8(*v.string()) ? std::string() : "a text that is not UTF-8";
    case Value::Kind::Array:
    case Value::Kind::Dictionary: {
        if (depth >= kMaximumNestingDepth) {
            return "nesting deeper than " + std::to_string(kMaximumNestingDepth) + " levels";
        }
        // An array is told apart from a dictionary by array() returning non-null; the dictionary
        // branch follows.
        if (const Array* a = v.array()) {
            for (const Value& e : *a) {
                if (auto why = refusal(e, depth + 1); !why.empty()) return why;
            }
            return {};
        }
        for (const auto& [key, e] : *v.dictionary()) {
            // Keys are held to the same NUL and UTF-8 rules as text values.
            if (holdsNul(key)) return "a dictionary key holding a NUL character";
            if (!bundle_detail::isValidUTF8(key)) return "a dictionary key that is not UTF-8";
            if (auto why = refusal(e, depth + 1); !why.empty()) return why;
        }
        return {};
    }
    default:
        // A null Value or a URL, for example, lands here.
        return "a value of kind " + std::string(Value::kindName(v.kind())) + ", which is no property-list kind";
    }
}

// `v` has passed refusal().
plist_t toPlist(const Value& v) {
    // Returns a new node owned by the caller. Arrays and dictionaries take ownership of the child
    // nodes appended to them, so only the root needs freeing.
    switch (v.kind()) {
    case Value::Kind::Bool:
        return plist_new_bool(*v.boolValue() ? 1 : 0);
    case Value::Kind::Int:
        // libplist 2.2 keeps integers as 64-bit patterns; the reader reads them back signed.
        return plist_new_uint(static_cast<std::uint64_t>(*v.intValue()));
    case Value::Kind::UInt:
        return plist_new_uint(*v.uintValue());
    case Value::Kind::Double:
        return plist_new_real(*v.doubleValue());
    case Value::Kind::String:
        return plist_new_string(v.string()->c_str());
    case Value::Kind::Bytes: {
        const Bytes& b = *v.bytes();
        return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size());
    }
    case Value::Kind::Date: {
        // libplist dates count from the reference date, split into whole seconds and microseconds.
        // For example, since = 10.25 gives sec 10 and usec 250000, while since = -0.25 floors to
        // sec -1 and usec 750000, keeping the fraction non-negative. Seconds outside int32 are
        // clamped and the fraction dropped.
        double since = v.date()->timeIntervalSince1970 - Date::kReferenceDateSince1970;
        double sec = std::floor(since);
        double clamped = std::clamp(sec, double(std::numeric_limits<std::int32_t>::min()),
                                    double(std::numeric_limits<std::int32_t>::max()));
        auto usec = clamped == sec ? static_cast<std::int32_t>(std::lround((since - sec) * 1e6)) : 0;
        // lround can round a fraction just below one second up to 1000000, so the microseconds are
        // capped at 999999.
        return plist_new_date(static_cast<std::int32_t>(clamped), std::min(usec, 999999));
    }
    case Value::Kind::Array: {
        plist_t a = plist_new_array();
        // Elements are appended in order, so the written array keeps the Value's order.
        for (const Value& e : *v.array()) plist_array_append_item(a, toPlist(e));
        return a;
    }
    case Value::Kind::Dictionary: {
        plist_t d = plist_new_dict();
        // c_str() is whole here because refusal() rejected keys holding NUL.
        for (const auto& [key, e] : *v.dictionary()) plist_dict_set_item(d, key.c_str(), toPlist(e));
        return d;
    }
    default:
        return nullptr;
    }
}

// Texts must be Unicode, or the list could not be written again.
bool textsAreUTF8(const Value& v) {
    // Recurses through array elements and through dictionary keys and values; kinds other than
    // text and containers pass.
    if (const std::string* s = v.string()) return bundle_detail::isValidUTF8(*s);
    if (const Array* a = v.array()) {
        for (const Value& e : *a) {
            if (!textsAreUTF8(e)) return false;
        }
    } else if (const Dictionary* d = v.dictionary()) {
        for (const auto& [key, e] : *d) {
            if (!bundle_detail::isValidUTF8(key) || !textsAreUTF8(e)) return false;
        }
    }
    return true;
}

// Binary when the first eight bytes carry libplist's binary header. A UTF-16 byte order mark means
// XML, as does a '<' after a skipped UTF-8 mark and ASCII whitespace, whether alone or beside a
// zero byte. Anything else is OpenStep. E.g. "\n  <?xml" gives XML, "{ a = b; }" gives OpenStep,
// and empty input goes to the OpenStep reader.
PropertyListFormat sniff(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 8 && plist_is_binary(reinterpret_cast<const char*>(bytes.data()), 8)) {
        return PropertyListFormat::Binary;
    }
    std::size_t i = 0;
    // A UTF-8 byte order mark is stepped over so the whitespace and '<' checks start after it.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
    // UTF-16 text (with a byte order mark or a zero byte beside '<') is XML here.
    if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        return PropertyListFormat::XML;
    }
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    if (i < bytes.size() && bytes[i] == '<') return PropertyListFormat::XML;
    if (i + 1 < bytes.size() && ((bytes[i] == 0 && bytes[i + 1] == '<') || (bytes[i] == '<' && bytes[i + 1] == 0))) {
        return PropertyListFormat::XML;
    }
    return PropertyListFormat::OpenStep;
}

}  // namespace

// An empty reason means writable; `why` receives the empty string on success too.
bool PropertyListSerialization::isPropertyList(const Value& value, std::string* why) {
    std::string reason = refusal(value, 0);
    if (why) *why = reason;
    return reason.empty();
}

std::optional<Value> PropertyListSerialization::propertyListWithData(std::span<const std::uint8_t> bytes,
                                                                     PropertyListFormat* format, ErrorRef* error) {
    // The format comes from sniffing, not from the reader, and is reported only when reading
    // succeeds.
    PropertyListFormat kind = sniff(bytes);
    std::string why;
    std::optional<Value> value;
    if (kind == PropertyListFormat::OpenStep) {
        value = bundle_detail::readOpenStepPropertyList(bytes, &why);
    } else {
        value = bundle_detail::readPropertyList(bytes, &why);
    }
    // A list with non-UTF-8 text could not be written back, so it is refused like corrupt input.
    if (value && !textsAreUTF8(*value)) {
        value.reset();
        why = "the property list holds a text that is not UTF-8";
    }
    if (!value) {
        if (error) *error = makeError(NSPropertyListReadCorruptError, "The data couldn't be read because it isn't in the correct format.", why);
        return std::nullopt;
    }
    // `format` is left untouched on failure.
    if (format) *format = kind;
    return value;
}

std::optional<Bytes> PropertyListSerialization::dataWithPropertyList(const Value& plist, PropertyListFormat format,
                                                                     ErrorRef* error) {
    // Every write failure shares one code and description; only the reason differs.
    auto fail = [&](std::string reason) -> std::optional<Bytes> {
        if (error) *error = makeError(NSPropertyListWriteInvalidError, "The property list could not be written.", std::move(reason));
        return std::nullopt;
    };
    // The format is checked before the value, so an OpenStep request fails on the format even for
    // a writable value; format 7 gives "Unknown property-list format 7.".
    if (format != PropertyListFormat::XML && format != PropertyListFormat::Binary) {
        return fail(format == PropertyListFormat::OpenStep
                        ? "The OpenStep property-list format can be read but not written."
                        : "Unknown property-list format " + std::to_string(static_cast<int>(format)) + ".");
    }
    if (std::string why = refusal(plist, 0); !why.empty()) return fail("The property list holds " + why + ".");
    // refusal() has passed, so toPlist returns a complete tree here; PlistPtr frees it on both the
    // failure and success paths below.
    PlistPtr root(toPlist(plist));
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == PropertyListFormat::XML) {
        plist_to_xml(root.get(), &out, &length);
    } else {
        plist_to_bin(root.get(), &out, &length);
    }
    if (!out) return fail("The serialiser produced nothing.");
    // The serialiser's buffer is copied out and then released with the free function matching the
    // format that produced it.
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(out), reinterpret_cast<const std::uint8_t*>(out) + length);
    if (format == PropertyListFormat::XML) {
        plist_to_xml_free(out);
    } else {
        plist_to_bin_free(out);
    }
    return bytes;
}

namespace bundle_detail {

// The dictionary exists from construction, so set() and remove() never see a null dict_.
BinaryDictionaryWriter::BinaryDictionaryWriter() : dict_(plist_new_dict()) {}

// Frees the last binary buffer and then the dictionary.
BinaryDictionaryWriter::~BinaryDictionaryWriter() {
    releaseOutput();
    plist_free(dict_);
}

// Nulling out_ and zeroing length_ makes a second release a no-op.
void BinaryDictionaryWriter::releaseOutput() {
    if (out_) plist_to_bin_free(out_);
    out_ = nullptr;
    length_ = 0;
}

// The new dictionary is built completely before the old one is freed, replacing every key. Values
// are not run through refusal() here.
void BinaryDictionaryWriter::assign(const Dictionary& values) {
    plist_t fresh = plist_new_dict();
    for (const auto& [key, value] : values) plist_dict_set_item(fresh, key.c_str(), toPlist(value));
    plist_free(dict_);
    dict_ = fresh;
}

// An existing key's value is replaced.
void BinaryDictionaryWriter::set(const std::string& key, const Value& value) {
    plist_dict_set_item(dict_, key.c_str(), toPlist(value));
}

void BinaryDictionaryWriter::remove(const std::string& key) {
    // An absent key is left alone, so removing it is a no-op.
    if (plist_dict_get_item(dict_, key.c_str())) plist_dict_remove_item(dict_, key.c_str());
}

// The previous buffer is released first, so a span from an earlier call is invalid after this one.
// An empty span means the serialiser produced nothing.
std::span<const std::uint8_t> BinaryDictionaryWriter::binary() {
    releaseOutput();
    plist_to_bin(dict_, &out_, &length_);
    if (!out_) return {};
    return {reinterpret_cast<const std::uint8_t*>(out_), length_};
}

}  // namespace bundle_detail

}  // namespace ox
