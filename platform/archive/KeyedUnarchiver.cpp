#include "platform/archive/KeyedUnarchiver.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/core/Format.h"
#include "platform/core/NestingDepth.h"

namespace ox {

namespace {

constexpr double kReferenceDateOffset = 978307200.0;
constexpr int kMaxDepth = static_cast<int>(kMaximumNestingDepth);

plist_t node(void* p) { return static_cast<plist_t>(p); }

// Text must be well-formed UTF-8: anything else would not survive being written again.
bool isUTF8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

std::optional<std::string> stringOf(plist_t n) {
    if (!n || plist_get_node_type(n) != PLIST_STRING) return std::nullopt;
    // By pointer and length: the copying accessor aborts on an embedded NUL.
    std::uint64_t length = 0;
    const char* s = plist_get_string_ptr(n, &length);
    if (!s) return std::nullopt;
    std::string out(s, static_cast<std::size_t>(length));
    // Text with a NUL could not be written back, and must be UTF-8.
    if (out.find('\0') != std::string::npos || !isUTF8(out)) return std::nullopt;
    return out;
}

std::optional<Bytes> dataOf(plist_t n) {
    if (!n || plist_get_node_type(n) != PLIST_DATA) return std::nullopt;
    char* d = nullptr;
    std::uint64_t length = 0;
    plist_get_data_val(n, &d, &length);
    Bytes out(reinterpret_cast<std::uint8_t*>(d), reinterpret_cast<std::uint8_t*>(d) + (d ? length : 0));
    std::free(d);
    return out;
}

std::optional<std::uint64_t> uidOf(plist_t n) {
    if (!n || plist_get_node_type(n) != PLIST_UID) return std::nullopt;
    std::uint64_t v = 0;
    plist_get_uid_val(n, &v);
    return v;
}

// Mutable platform classes decode as their immutable ones.
std::string_view immutableName(std::string_view name) {
    if (name == "NSMutableArray") return "NSArray";
    if (name == "NSMutableDictionary") return "NSDictionary";
    if (name == "NSMutableString") return "NSString";
    if (name == "NSMutableData") return "NSData";
    return name;
}

struct PlistOwner {
    plist_t p = nullptr;
    ~PlistOwner() {
        if (p) plist_free(p);
    }
};

}  // namespace

void KeyedUnarchiver::failWithReason(std::string reason, std::int64_t code) {
    if (!failure_) failure_ = std::make_pair(code, std::move(reason));
}

bool KeyedUnarchiver::allowed(std::string_view className, const std::vector<std::string>& classes,
                              std::string_view key) {
    std::string_view name = immutableName(className);
    bool ok = std::any_of(classes.begin(), classes.end(), [&](const std::string& c) {
        return c == className || immutableName(c) == name;
    });
    if (!ok) {
        if (const Class* cls = Class::named(className)) {
            for (const Class* c = cls; c && !ok; c = c->superclass())
                ok = std::find(classes.begin(), classes.end(), c->name()) != classes.end();
        }
    }
    if (!ok) {
        std::string list;
        for (const auto& c : classes) list += (list.empty() ? "" : ", ") + c;
        failWithReason(stringWithFormat("value for key '%@' was of unexpected class '%@'. Allowed classes are '{(%@)}'.",
                                        key, className, list));
    }
    return ok;
}

void* KeyedUnarchiver::entry(std::string_view key) const {
    if (!current_) return nullptr;
    return plist_dict_get_item(node(current_), std::string(key).c_str());
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const { return entry(key) != nullptr; }

Value KeyedUnarchiver::decodeObjectOfClasses(const std::vector<std::string>& classes, std::string_view key) {
    if (failure_) return Value();
    plist_t n = node(entry(key));
    if (!n) return Value();
    return decodeReference(n, classes, key);
}

Value KeyedUnarchiver::decodeReference(void* n, const std::vector<std::string>& classes, std::string_view key) {
    auto uid = uidOf(node(n));
    if (!uid) {
        failWithReason(stringWithFormat("value for key '%@' is not an object reference", key));
        return Value();
    }
    return decodeIndex(*uid, classes, key);
}

std::int64_t KeyedUnarchiver::decodeInt64ForKey(std::string_view key) {
    plist_t n = node(entry(key));
    if (!n || failure_) return 0;
    if (plist_get_node_type(n) == PLIST_UINT) {
        std::uint64_t v = 0;
        plist_get_uint_val(n, &v);
        return static_cast<std::int64_t>(v);
    }
    if (plist_get_node_type(n) == PLIST_REAL) {
        double d = 0;
        plist_get_real_val(n, &d);
        if (d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
    }
    failWithReason(stringWithFormat("value for key '%@' is not an integer", key));
    return 0;
}

bool KeyedUnarchiver::decodeBoolForKey(std::string_view key) {
    plist_t n = node(entry(key));
    if (!n || failure_) return false;
    if (plist_get_node_type(n) == PLIST_BOOLEAN) {
        std::uint8_t b = 0;
        plist_get_bool_val(n, &b);
        return b != 0;
    }
    return decodeInt64ForKey(key) != 0;
}

double KeyedUnarchiver::decodeDoubleForKey(std::string_view key) {
    plist_t n = node(entry(key));
    if (!n || failure_) return 0;
    if (plist_get_node_type(n) == PLIST_REAL) {
        double d = 0;
        plist_get_real_val(n, &d);
        return d;
    }
    return static_cast<double>(decodeInt64ForKey(key));
}

Value KeyedUnarchiver::decodeIndex(std::uint64_t index, const std::vector<std::string>& classes, std::string_view key) {
    if (failure_) return Value();
    if (index == 0) return Value();  // "$null"
    const std::uint32_t count = plist_array_get_size(node(objects_));
    if (index >= count) {
        failWithReason(stringWithFormat("reference %llu beyond the %u archived objects", index, count));
        return Value();
    }
    if (inProgress_[index] || depth_ >= kMaxDepth) {
        failWithReason("object graph is cyclic or too deep");
        return Value();
    }
    inProgress_[index] = true;
    ++depth_;
    struct Leave {
        KeyedUnarchiver& u;
        std::uint64_t i;
        ~Leave() {
            u.inProgress_[i] = false;
            --u.depth_;
        }
    } leave{*this, index};

    plist_t n = plist_array_get_item(node(objects_), static_cast<std::uint32_t>(index));
    switch (plist_get_node_type(n)) {
        case PLIST_STRING: {
            if (!allowed("NSString", classes, key)) return Value();
            auto text = stringOf(n);
            if (!text) {
                failWithReason("archived text that is not UTF-8 or holds a NUL character");
                return Value();
            }
            return Value(std::move(*text));
        }
        case PLIST_UINT: {
            if (!allowed("NSNumber", classes, key)) return Value();
            std::uint64_t v = 0;
            plist_get_uint_val(n, &v);
            return Value(static_cast<std::int64_t>(v));
        }
        case PLIST_REAL: {
            if (!allowed("NSNumber", classes, key)) return Value();
            double d = 0;
            plist_get_real_val(n, &d);
            return Value(d);
        }
        case PLIST_BOOLEAN: {
            if (!allowed("NSNumber", classes, key)) return Value();
            std::uint8_t b = 0;
            plist_get_bool_val(n, &b);
            return Value(b != 0);
        }
        case PLIST_DATA:
            if (!allowed("NSData", classes, key)) return Value();
            return Value(*dataOf(n));
        case PLIST_DICT: return decodeInstance(n, classes, key);
        default:
            failWithReason(stringWithFormat("archived object %llu has an unexpected type", index));
            return Value();
    }
}

Value KeyedUnarchiver::decodeInstance(void* dictNode, const std::vector<std::string>& classes, std::string_view key) {
    plist_t dict = node(dictNode);
    auto classUid = uidOf(plist_dict_get_item(dict, "$class"));
    const std::uint32_t count = plist_array_get_size(node(objects_));
    if (!classUid || *classUid == 0 || *classUid >= count) {
        failWithReason("archived object without a valid $class reference");
        return Value();
    }
    plist_t record = plist_array_get_item(node(objects_), static_cast<std::uint32_t>(*classUid));
    auto className = plist_get_node_type(record) == PLIST_DICT ? stringOf(plist_dict_get_item(record, "$classname"))
                                                                : std::nullopt;
    if (!className) {
        failWithReason("class record without $classname");
        return Value();
    }
    if (!allowed(*className, classes, key)) return Value();
    const std::string_view name = immutableName(*className);
    auto member = [&](const char* k) { return plist_dict_get_item(dict, k); };
    auto corrupt = [&](const char* what) {
        failWithReason(stringWithFormat("%@ archive with %s", *className, what));
        return Value();
    };

    if (name == "NSArray") {
        plist_t refs = member("NS.objects");
        if (!refs || plist_get_node_type(refs) != PLIST_ARRAY) return corrupt("no NS.objects array");
        Array out;
        const std::uint32_t n = plist_array_get_size(refs);
        for (std::uint32_t i = 0; i < n && !failure_; ++i)
            out.push_back(decodeReference(plist_array_get_item(refs, i), classes, key));
        return failure_ ? Value() : Value(std::move(out));
    }
    if (name == "NSDictionary") {
        plist_t keys = member("NS.keys"), objects = member("NS.objects");
        if (!keys || !objects || plist_get_node_type(keys) != PLIST_ARRAY ||
            plist_get_node_type(objects) != PLIST_ARRAY ||
            plist_array_get_size(keys) != plist_array_get_size(objects))
            return corrupt("mismatched NS.keys and NS.objects");
        Dictionary out;
        const std::uint32_t n = plist_array_get_size(keys);
        for (std::uint32_t i = 0; i < n && !failure_; ++i) {
            Value k = decodeReference(plist_array_get_item(keys, i), classes, key);
            Value v = decodeReference(plist_array_get_item(objects, i), classes, key);
            if (failure_) break;
            if (!k.string()) return corrupt("a key that is not text");
            out.insert_or_assign(*k.string(), std::move(v));
        }
        return failure_ ? Value() : Value(std::move(out));
    }
    if (name == "NSString") {
        auto s = stringOf(member("NS.string"));
        return s ? Value(*s) : corrupt("no NS.string");
    }
    if (name == "NSData") {
        auto d = dataOf(member("NS.data"));
        return d ? Value(std::move(*d)) : corrupt("no NS.data");
    }
    if (name == "NSDate") {
        plist_t t = member("NS.time");
        if (!t || plist_get_node_type(t) != PLIST_REAL) return corrupt("no NS.time");
        double d = 0;
        plist_get_real_val(t, &d);
        return Value(Date{d + kReferenceDateOffset});
    }
    if (name == "NSURL") {
        auto base = uidOf(member("NS.base"));
        if (base && *base != 0) return corrupt("a base URL (relative URLs are not supported)");
        plist_t relative = member("NS.relative");
        if (!relative) return corrupt("no NS.relative");
        Value text = decodeReference(relative, {"NSString"}, key);
        if (failure_ || !text.string()) return corrupt("NS.relative that is not text");
        return Value(URL(*text.string()));
    }
    if (name == "NSUUID") {
        auto bytes = dataOf(member("NS.uuidbytes"));
        if (!bytes || bytes->size() != 16) return corrupt("NS.uuidbytes that are not 16 bytes");
        std::array<std::uint8_t, 16> b{};
        std::copy(bytes->begin(), bytes->end(), b.begin());
        return Value(UUID(b));
    }
    if (name == "NSNull") return Value(Null{});

    const Class* cls = Class::named(*className);
    if (!cls || !cls->supportsSecureCoding()) {
        failWithReason(stringWithFormat("class %@ cannot be decoded securely", *className));
        return Value();
    }
    void* outer = current_;
    current_ = dict;
    ObjectRef object = cls->decode(*this);
    current_ = outer;
    if (failure_) return Value();
    if (!object) return corrupt("contents its class refused");
    return Value(std::move(object));
}

std::optional<Value> KeyedUnarchiver::unarchivedObjectOfClasses(const std::vector<std::string>& classes,
                                                                const Bytes& data, ErrorRef* error) {
    KeyedUnarchiver u;
    auto fail = [&](std::int64_t code, std::string reason) -> std::optional<Value> {
        if (error)
            *error = Error::make(std::string(NSCocoaErrorDomain), code,
                                 Dictionary{{std::string(NSDebugDescriptionErrorKey), std::move(reason)}});
        return std::nullopt;
    };
    static constexpr char kMagic[] = "bplist00";
    if (data.size() < 8 || std::memcmp(data.data(), kMagic, 8) != 0 ||
        data.size() > std::numeric_limits<std::uint32_t>::max())
        return fail(NSCoderReadCorruptError, "data is not a binary property list");
    // libplist's parser recurses without a limit.
    if (binaryPropertyListNestsDeeperThan(data, kMaximumNestingDepth))
        return fail(NSCoderReadCorruptError,
                    "property list nests deeper than " + std::to_string(kMaximumNestingDepth) + " levels");
    PlistOwner archive;
    plist_from_bin(reinterpret_cast<const char*>(data.data()), static_cast<std::uint32_t>(data.size()), &archive.p);
    if (!archive.p || plist_get_node_type(archive.p) != PLIST_DICT)
        return fail(NSCoderReadCorruptError, "data is not a keyed archive");
    auto archiver = stringOf(plist_dict_get_item(archive.p, "$archiver"));
    plist_t objects = plist_dict_get_item(archive.p, "$objects");
    plist_t top = plist_dict_get_item(archive.p, "$top");
    if (archiver != "NSKeyedArchiver" || !objects || plist_get_node_type(objects) != PLIST_ARRAY || !top ||
        plist_get_node_type(top) != PLIST_DICT || plist_get_node_type(plist_dict_get_item(archive.p, "$version")) != PLIST_UINT)
        return fail(NSCoderReadCorruptError, "data is not a keyed archive");
    plist_t root = plist_dict_get_item(top, "root");
    if (!root) return fail(NSCoderValueNotFoundError, "archive has no root object");
    u.objects_ = objects;
    u.inProgress_.assign(plist_array_get_size(objects), false);
    Value result = u.decodeReference(root, classes, "root");
    if (u.failure_) return fail(u.failure_->first, u.failure_->second);
    return result;
}

}  // namespace ox
