/*
 * Decodes keyed archives (property lists holding $archiver, $version, $objects and $top) into
 * Values, after screening the raw bytes for inputs that would crash or overwhelm the libplist
 * reader. unarchivedObjectOfClasses calls loadArchive to check and parse the archive, copies the
 * $objects nodes into the unarchiver, and decodes the root reference. decodeReference then goes to
 * decodeIndex, which caches results and bounds cycles, depth and total expansion. decodeIndex
 * hands off to decodeObjectAt for inline values and to decodeInstance for class instances, and
 * registered classes read their fields back through the decode*ForKey methods while current_ names
 * their dictionary. The first failure is kept and makes every later decode return an empty result.
 * objectGraph reuses loadArchive but walks the objects with GraphReader, which applies no class
 * checks.
 */
#include "platform/archive/KeyedUnarchiver.h"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/archive/internal/UTF8.h"
#include "platform/core/Format.h"
#include "platform/core/NestingDepth.h"

namespace ox {

namespace {

// The only $version loadArchive accepts; a non-integer $version reads as 0 and is refused too.
constexpr std::uint64_t kArchiveVersion = 100000;
// One depth bound for decodeIndex, GraphReader::node and the pre-parse nesting checks in
// loadArchive.
constexpr int kDecodeMaxDepth = static_cast<int>(kMaximumNestingDepth);
// A graph may name one object many times; its value may not expand beyond this
// (or a few references per archived object, for large archives), so that a
// small hostile archive cannot stand for an astronomically large value.
constexpr std::uint64_t kMaxExpandedObjects = std::uint64_t{1} << 22;
// unarchivedObjectOfClasses uses the larger of this times the object count and
// kMaxExpandedObjects: 1,000,000 objects give 16,000,000, above the 4,194,304 floor.
constexpr std::uint64_t kExpandedObjectsPerArchivedObject = 16;

// What error records' info may hold besides the caller's classes.
const std::vector<std::string> kErrorInfoClasses = {"NSString", "NSNumber", "NSData", "NSDate",  "NSArray", "NSDictionary",
                                                    "NSSet",    "NSURL",    "NSUUID", "NSNull", "NSError"};

// Recovers libplist's node type from the void* that the class's interface carries.
plist_t node(void* p) { return static_cast<plist_t>(p); }

// Text must be well-formed UTF-8: anything else would not survive being written again.
bool isUTF8(std::string_view s) { return internal::decodeUTF8(s); }

// Null nodes, non-string nodes, and text holding a NUL or invalid UTF-8 all give nullopt, which
// callers report as corruption.
std::optional<std::string> stringOf(plist_t n) {
    if (!n || plist_get_node_type(n) != PLIST_STRING) return std::nullopt;
    // By pointer and length: the copying accessor aborts on an embedded NUL.
    std::uint64_t length = 0;
    const char* s = plist_get_string_ptr(n, &length);
    if (!s) return std::nullopt;
    // Copies the bytes, so the text outlives the archive's nodes, which PlistOwner frees when
    // decoding ends.
    std::string out(s, static_cast<std::size_t>(length));
    // Text with a NUL could not be written back, and must be UTF-8.
    if (out.find('\0') != std::string::npos || !isUTF8(out)) return std::nullopt;
    return out;
}

// Only data nodes qualify. libplist's copy is freed once it has been moved into Bytes.
std::optional<Bytes> dataOf(plist_t n) {
    if (!n || plist_get_node_type(n) != PLIST_DATA) return std::nullopt;
    char* d = nullptr;
    std::uint64_t length = 0;
    plist_get_data_val(n, &d, &length);
    // A null buffer forces the length to 0, so empty data gives empty Bytes, not nullopt.
    Bytes out(reinterpret_cast<std::uint8_t*>(d), reinterpret_cast<std::uint8_t*>(d) + (d ? length : 0));
    std::free(d);
    return out;
}

// An array's items in order. Walked once with an iterator: fetching items by
// index walks the list from its start for arrays read from binary.
std::vector<plist_t> itemsOf(plist_t array) {
    std::vector<plist_t> items;
    // Reserves space for the array's size up front.
    items.reserve(plist_array_get_size(array));
    plist_array_iter it = nullptr;
    plist_array_new_iter(array, &it);
    // The loop ends when the iterator yields no item; the iterator's memory is then released with
    // free.
    for (plist_t item = nullptr;;) {
        plist_array_next_item(array, it, &item);
        if (!item) break;
        items.push_back(item);
    }
    std::free(it);
    return items;
}

// A reference: a UID node in binary archives, a {"CF$UID": n} dictionary in XML ones.
std::optional<std::uint64_t> uidOf(plist_t n) {
    // A missing node is not a reference, so an absent key fails in decodeReference.
    if (!n) return std::nullopt;
    std::uint64_t v = 0;
    if (plist_get_node_type(n) == PLIST_UID) {
        plist_get_uid_val(n, &v);
        return v;
    }
    // The XML form must be a dictionary with exactly one entry; any extra key makes it an ordinary
    // dictionary.
    if (plist_get_node_type(n) != PLIST_DICT || plist_dict_get_size(n) != 1) return std::nullopt;
    plist_t number = plist_dict_get_item(n, "CF$UID");
    if (!number || plist_get_node_type(number) != PLIST_UINT) return std::nullopt;
    plist_get_uint_val(number, &v);
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;  // negative or beyond any archive
    return v;
}

// The property-list reader gives dictionary keys only as C strings and aborts
// on a key with a NUL character inside, so such keys are found beforehand.
// XML forbids NUL characters outright (raw or as a character reference).
bool xmlHasNul(std::string_view xml) {
    // Any raw NUL byte anywhere in the text counts.
    if (xml.find('\0') != std::string_view::npos) return true;
    // Scans every "&#" reference. "&#0;", "&#x00;" and "&#X000;" are found. "&#10;" is not,
    // because a '1' follows the zeros, and neither is "&#;", because it has no digits.
    for (std::size_t i = xml.find("&#"); i != std::string_view::npos; i = xml.find("&#", i + 2)) {
        std::size_t j = i + 2;
        const bool hex = j < xml.size() && (xml[j] == 'x' || xml[j] == 'X');
        if (hex) ++j;
        const std::size_t digits = j;
        while (j < xml.size() && xml[j] == '0') ++j;
        // j > digits requires at least one zero digit. A ';' right after nothing but zeros means
        // the reference's value is zero.
        if (j > digits && j < xml.size() && xml[j] == ';') return true;
    }
    return false;
}

// In a binary property list: whether some dictionary key is text holding a NUL.
// Anything malformed is left to the reader, which refuses it.
bool binaryKeyHasNul(const Bytes& data) {
    // Too short to hold the 8-byte header and 32-byte trailer; the reader is left to refuse it.
    if (data.size() < 8 + 32) return false;
    const std::uint8_t* trailer = data.data() + data.size() - 32;
    auto be = [&](std::size_t at, std::size_t n) -> std::optional<std::uint64_t> {
        if (n == 0 || n > 8 || at > data.size() || data.size() - at < n) return std::nullopt;
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < n; ++k) v = (v << 8) | data[at + k];
        return v;
    };
    // In the trailer, byte 6 is the width of offset-table entries and byte 7 the width of object
    // references. The object count sits 24 bytes from the end and the offset-table start 8 bytes
    // from the end.
    const std::size_t offsetSize = trailer[6], refSize = trailer[7];
    // Both reads fall inside the trailer that the size check guarantees, so be returns a value
    // here.
    const std::uint64_t count = *be(data.size() - 24, 8), table = *be(data.size() - 8, 8);
    // Widths must be 1 to 8. The offset table must fit between its start and the end of the data;
    // the check uses division so count * offsetSize cannot overflow.
    if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || table >= data.size() ||
        count > (data.size() - table) / offsetSize)
        return false;
    // Reads object index's offset from the table; indices past the count give nullopt.
    auto offsetOf = [&](std::uint64_t index) -> std::optional<std::uint64_t> {
        if (index >= count) return std::nullopt;
        return be(static_cast<std::size_t>(table + index * offsetSize), offsetSize);
    };
    // An object's element count and where its contents start.
    auto lengthAt = [&](std::uint64_t at) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
        // The low nibble of the marker byte is the count. 0x0F means an integer object follows,
        // with marker 0x1n and 2^n bytes. For example, 0xDF 0x11 0x01 0x2C gives width 2, count
        // 300, and contents starting at at + 4.
        if (at >= data.size()) return std::nullopt;
        std::uint64_t n = data[at] & 0x0F;
        if (n != 0x0F) return std::pair{n, at + 1};
        if (at + 1 >= data.size() || (data[at + 1] & 0xF0) != 0x10) return std::nullopt;
        const std::size_t width = std::size_t{1} << (data[at + 1] & 0x0F);
        auto v = be(static_cast<std::size_t>(at + 2), width);
        if (!v) return std::nullopt;
        return std::pair{*v, at + 2 + width};
    };
    // Indexed by object number, so a key object shared by many dictionaries is scanned only once
    // and the work stays linear in the data.
    std::vector<bool> checked(static_cast<std::size_t>(count), false);  // each key text is looked at once
    for (std::uint64_t i = 0; i < count; ++i) {
        auto at = offsetOf(i);
        // Only objects whose marker's high nibble is 0xD (dictionaries) are looked at.
        if (!at || *at >= data.size() || (data[*at] & 0xF0) != 0xD0) continue;
        auto entries = lengthAt(*at);
        // A dictionary's key references come first, entries->first of them, each refSize bytes; a
        // list that would run past the data is skipped.
        if (!entries || entries->first > (data.size() - entries->second) / refSize) continue;
        for (std::uint64_t k = 0; k < entries->first; ++k) {
            auto ref = be(static_cast<std::size_t>(entries->second + k * refSize), refSize);
            if (!ref || *ref >= count || checked[static_cast<std::size_t>(*ref)]) continue;
            checked[static_cast<std::size_t>(*ref)] = true;
            auto keyAt = offsetOf(*ref);
            if (!keyAt || *keyAt >= data.size()) continue;
            const std::uint8_t marker = data[*keyAt] & 0xF0;
            // Keys of other kinds are skipped; only 0x5 (one byte per character) and 0x6 (two
            // bytes per unit) text is scanned.
            if (marker != 0x50 && marker != 0x60) continue;
            auto text = lengthAt(*keyAt);
            if (!text) continue;
            const std::uint64_t unit = marker == 0x60 ? 2 : 1;
            // Text that would run past the data is skipped. This also keeps pos + 1 inside the
            // data for two-byte units.
            if (text->first > (data.size() - text->second) / unit) continue;
            for (std::uint64_t c = 0; c < text->first; ++c) {
                const std::size_t pos = static_cast<std::size_t>(text->second + c * unit);
                // In two-byte text, a NUL is a unit whose two bytes are both zero.
                if (data[pos] == 0 && (unit == 1 || data[pos + 1] == 0)) return true;
            }
        }
    }
    return false;
}

// RFC 3986 reference resolution (section 5.2), for URLs archived with a base.
std::string removeDotSegments(std::string_view path) {
    // For example, "/a/b/../c/./" becomes segments a, b, .., c, . and the empty one after the last
    // slash; out ends as [a, c, ""], which joins to "/a/c/". ".." never climbs above the first
    // segment.
    std::vector<std::string_view> out;
    const bool absolute = path.starts_with('/');
    std::size_t start = absolute ? 1 : 0;
    bool trailingSlash = false;
    // <= lets the loop take the empty segment after a final slash.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string_view segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        const bool last = slash == std::string_view::npos;
        // Reset for each segment, so only a final "." or ".." asks for a trailing slash.
        trailingSlash = false;
        if (segment == "..") {
            if (!out.empty()) out.pop_back();
            trailingSlash = true;
        } else if (segment == ".") {
            trailingSlash = true;
        } else {
            out.push_back(segment);
        }
        if (last) break;
        start = slash + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i) result += '/';
        result += out[i];
    }
    // "/a/b/.." leaves out = [a] and result "/a", which becomes "/a/" here. An empty result gets
    // no slash.
    if (trailingSlash && !result.empty() && result.back() != '/') result += '/';
    return result;
}

// The views point into the string given to splitURL and are valid only while it lives. The has
// flags tell an absent component from an empty one, so "x:/p?" keeps its empty query.
struct URLParts {
    std::string_view scheme, authority, path, query, fragment;
    bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
};

URLParts splitURL(std::string_view s) {
    URLParts p;
    // A scheme needs a colon that is not first, a leading letter, and no '/', '?' or '#' before
    // the colon. So "a/b:c" has no scheme and is all path.
    if (auto colon = s.find(':'); colon != std::string_view::npos && colon > 0 &&
                                  std::isalpha(static_cast<unsigned char>(s[0])) &&
                                  s.substr(0, colon).find_first_of("/?#") == std::string_view::npos) {
        p.scheme = s.substr(0, colon);
        p.hasScheme = true;
        s.remove_prefix(colon + 1);
    }
    // The fragment is split off before the query, so a '?' inside the fragment stays there.
    if (auto hash = s.find('#'); hash != std::string_view::npos) {
        p.fragment = s.substr(hash + 1);
        p.hasFragment = true;
        s = s.substr(0, hash);
    }
    if (auto q = s.find('?'); q != std::string_view::npos) {
        p.query = s.substr(q + 1);
        p.hasQuery = true;
        s = s.substr(0, q);
    }
    // The authority runs to the next '/', and the path keeps that slash: "//h/p" gives authority
    // "h" and path "/p", while "//h" gives an empty path.
    if (s.starts_with("//")) {
        s.remove_prefix(2);
        std::size_t slash = s.find('/');
        p.authority = s.substr(0, slash);
        p.hasAuthority = true;
        s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
    }
    p.path = s;
    return p;
}

std::string resolveURL(std::string_view base, std::string_view reference) {
    const URLParts b = splitURL(base), r = splitURL(reference);
    // What the reference gives replaces the base from that component on.
    const bool ownAuthority = r.hasScheme || r.hasAuthority;
    const bool hasAuthority = ownAuthority ? r.hasAuthority : b.hasAuthority;
    const std::string_view authority = ownAuthority ? r.authority : b.authority;
    bool hasQuery = r.hasQuery;
    std::string_view query = r.query;
    std::string path;
    // Absolute or self-contained paths only have their dot segments removed.
    if (ownAuthority || r.path.starts_with('/')) {
        path = removeDotSegments(r.path);
    } else if (r.path.empty()) {
        path = b.path;
        if (!r.hasQuery) {
            hasQuery = b.hasQuery;
            query = b.query;
        }
    } else if (b.hasAuthority && b.path.empty()) {
        path = removeDotSegments("/" + std::string(r.path));
    } else {
        // Keeps the base path up to and including its last slash; a base path without a slash
        // leaves the reference path alone.
        const auto slash = b.path.rfind('/');
        path = removeDotSegments(std::string(slash == std::string_view::npos ? std::string_view() : b.path.substr(0, slash + 1)) +
                                 std::string(r.path));
    }
    std::string out;
    // The scheme comes from the reference if it has one, else from the base; an empty scheme
    // writes no colon.
    if (const std::string_view scheme = r.hasScheme ? r.scheme : b.scheme; !scheme.empty()) out += std::string(scheme) + ":";
    if (hasAuthority) out += "//" + std::string(authority);
    out += path;
    if (hasQuery) out += "?" + std::string(query);
    // The fragment only ever comes from the reference.
    if (r.hasFragment) out += "#" + std::string(r.fragment);
    return out;
}

// Mutable platform classes decode as their immutable ones.
std::string_view immutableName(std::string_view name) {
    // allowed applies this to both the archived name and each allowed name, so listing
    // NSMutableArray admits NSArray and the reverse.
    if (name == "NSMutableArray") return "NSArray";
    if (name == "NSMutableDictionary") return "NSDictionary";
    if (name == "NSMutableString") return "NSString";
    if (name == "NSMutableData") return "NSData";
    if (name == "NSMutableSet") return "NSSet";
    return name;
}

// Frees the parsed list on every return path. All nodes taken from it, including objects_, are
// invalid afterwards; decoded Values hold copies.
struct PlistOwner {
    plist_t p = nullptr;
    ~PlistOwner() {
        if (p) plist_free(p);
    }
};

}  // namespace

void KeyedUnarchiver::failWithReason(std::string reason, std::int64_t code) {
    // Only the first failure is kept, so the reported error names the earliest problem and later
    // reasons are dropped.
    if (!failure_) failure_ = std::make_pair(code, std::move(reason));
}

bool KeyedUnarchiver::allowed(std::string_view className, const std::vector<std::string>& classes,
                              std::string_view key) {
    // A class passes if its name is listed exactly or shares its immutable name with a listed one.
    std::string_view name = immutableName(className);
    bool ok = std::any_of(classes.begin(), classes.end(), [&](const std::string& c) {
        return c == className || immutableName(c) == name;
    });
    if (!ok) {
        // Otherwise, for a registered class, the chain from the class up through its superclasses
        // is searched for an exact match.
        if (const Class* cls = Class::named(className)) {
            for (const Class* c = cls; c && !ok; c = c->superclass())
                ok = std::find(classes.begin(), classes.end(), c->name()) != classes.end();
        }
    }
    if (!ok) {
        std::string list;
        // The allowed names are joined with ", " for the message.
        for (const auto& c : classes) list += (list.empty() ? "" : ", ") + c;
        failWithReason(stringWithFormat("value for key '%@' was of unexpected class '%@'. Allowed classes are '{(%@)}'.",
                                        key, className, list));
    }
    return ok;
}

// Reads from current_, the instance dictionary that decodeInstance is decoding. When none is set,
// every key is absent. The key is copied so libplist gets a NUL-terminated string.
void* KeyedUnarchiver::entry(std::string_view key) const {
    if (!current_) return nullptr;
    return plist_dict_get_item(node(current_), std::string(key).c_str());
}

// Only presence counts: a key holding a reference to $null is still contained.
bool KeyedUnarchiver::containsValueForKey(std::string_view key) const { return entry(key) != nullptr; }

// An absent key gives a null Value without recording a failure.
Value KeyedUnarchiver::decodeObjectOfClasses(const std::vector<std::string>& classes, std::string_view key) {
    if (failure_) return Value();
    plist_t n = node(entry(key));
    if (!n) return Value();
    return decodeReference(n, classes, key);
}

// The value under a key must be a reference into $objects; an inline value is refused.
Value KeyedUnarchiver::decodeReference(void* n, const std::vector<std::string>& classes, std::string_view key) {
    auto uid = uidOf(node(n));
    if (!uid) {
        failWithReason(stringWithFormat("value for key '%@' is not an object reference", key));
        return Value();
    }
    return decodeIndex(*uid, classes, key);
}

// A missing key gives 0 without failing.
std::int64_t KeyedUnarchiver::decodeInt64ForKey(std::string_view key) {
    plist_t n = node(entry(key));
    if (!n || failure_) return 0;
    if (plist_get_node_type(n) == PLIST_UINT) {
        std::uint64_t v = 0;
        plist_get_uint_val(n, &v);
        // The cast keeps the 64 bits as they are, so values above INT64_MAX come back negative.
        return static_cast<std::int64_t>(v);
    }
    if (plist_get_node_type(n) == PLIST_REAL) {
        double d = 0;
        plist_get_real_val(n, &d);
        // Reals are truncated toward zero. The bound keeps the conversion inside int64; larger
        // magnitudes and NaN, for which both comparisons are false, fall through to failure.
        if (d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
    }
    failWithReason(stringWithFormat("value for key '%@' is not an integer", key));
    return 0;
}

// Booleans are read directly. Anything else goes through decodeInt64ForKey, so integer 2 reads as
// true and text records a failure.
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

// Reals are returned as stored and integers are converted. Any other type fails in
// decodeInt64ForKey and gives 0.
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
    // Index 0 is the $null placeholder, so it reads as null and is not an error.
    if (index == 0) return Value();  // "$null"
    const std::size_t count = objects_.size();
    if (index >= count) {
        failWithReason(stringWithFormat("reference %llu beyond the %zu archived objects", index, count));
        return Value();
    }
    // An object named again reads as the value already made of it (one kit
    // object, not a copy), as long as the same classes are allowed.
    auto list = classLists_.try_emplace(classes, classLists_.size()).first->second;
    // A cache hit still charges its full expanded size, so naming a large shared subgraph many
    // times counts every time.
    if (auto hit = decoded_.find({index, list}); hit != decoded_.end()) {
        if (!expand(hit->second.expandedSize)) return Value();
        return hit->second.value;
    }
    // inProgress_ marks objects on the current path. Results are cached only once finished, so
    // meeting an in-progress object again means a cycle.
    if (inProgress_[index] || depth_ >= kDecodeMaxDepth) {
        failWithReason("object graph is cyclic or too deep");
        return Value();
    }
    // One unit for this object; its children add their own during decodeObjectAt.
    if (!expand(1)) return Value();
    const std::uint64_t expandedBefore = expanded_;
    Value value;
    {
        inProgress_[index] = true;
        ++depth_;
        // Clears the mark and restores the depth however decodeObjectAt exits.
        struct Leave {
            KeyedUnarchiver& u;
            std::uint64_t i;
            ~Leave() {
                u.inProgress_[i] = false;
                --u.depth_;
            }
        } leave{*this, index};
        value = decodeObjectAt(index, classes, key);
    }
    // Failed decodes are never cached.
    if (failure_) return Value();
    // Records the children's units plus one for this object: an array of three strings records 4.
    decoded_.emplace(std::pair{index, list}, Decoded{value, expanded_ - expandedBefore + 1});
    return value;
}

bool KeyedUnarchiver::expand(std::uint64_t objects) {
    // The count is cumulative over the whole decode, and the failure it records sticks.
    expanded_ += objects;
    if (expanded_ > expansionLimit_) {
        failWithReason(stringWithFormat("archive expands to more than %llu objects", expansionLimit_));
        return false;
    }
    return true;
}

Value KeyedUnarchiver::decodeObjectAt(std::uint64_t index, const std::vector<std::string>& classes,
                                      std::string_view key) {
    // Inline text, numbers, booleans and data are checked against the platform class they stand
    // for before their contents are read; dictionaries are class instances.
    plist_t n = node(objects_[index]);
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
            // The same 64-bit reinterpretation as in decodeInt64ForKey.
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
            // The node was just seen to be data, so dataOf returns a value.
            return Value(*dataOf(n));
        case PLIST_DICT: return decodeInstance(n, classes, key);
        default:
            failWithReason(stringWithFormat("archived object %llu has an unexpected type", index));
            return Value();
    }
}

Value KeyedUnarchiver::decodeInstance(void* dictNode, const std::vector<std::string>& classes, std::string_view key) {
    plist_t dict = node(dictNode);
    // $class must reference a class record in $objects. Index 0 ($null) and out-of-range indices
    // are refused.
    auto classUid = uidOf(plist_dict_get_item(dict, "$class"));
    if (!classUid || *classUid == 0 || *classUid >= objects_.size()) {
        failWithReason("archived object without a valid $class reference");
        return Value();
    }
    plist_t record = node(objects_[*classUid]);
    auto className = plist_get_node_type(record) == PLIST_DICT ? stringOf(plist_dict_get_item(record, "$classname"))
                                                                : std::nullopt;
    if (!className) {
        failWithReason("class record without $classname");
        return Value();
    }
    if (!allowed(*className, classes, key)) return Value();
    // Mutable classes take the branch of their immutable class, so NSMutableArray decodes as
    // NSArray.
    const std::string_view name = immutableName(*className);
    auto member = [&](const char* k) { return plist_dict_get_item(dict, k); };
    auto corrupt = [&](const char* what) {
        failWithReason(stringWithFormat("%@ archive with %s", *className, what));
        return Value();
    };

    // Elements are decoded with the container's allowed classes, and the loop stops at the first
    // failure.
    if (name == "NSArray" || name == "NSSet") {
        plist_t refs = member("NS.objects");
        if (!refs || plist_get_node_type(refs) != PLIST_ARRAY) return corrupt("no NS.objects array");
        const std::vector<plist_t> items = itemsOf(refs);
        Array out;
        out.reserve(items.size());
        for (std::size_t i = 0; i < items.size() && !failure_; ++i)
            out.push_back(decodeReference(items[i], classes, key));
        if (failure_) return Value();
        return name == "NSSet" ? Value(Set(out)) : Value(std::move(out));
    }
    if (name == "NSError") {
        // The domain is a reference that may only be NSString. It is decoded under key "NSDomain"
        // so failure messages name it.
        Value domain = member("NSDomain") ? decodeReference(member("NSDomain"), {"NSString"}, "NSDomain") : Value();
        if (failure_) return Value();
        if (!domain.string()) return corrupt("no NSDomain text");
        std::int64_t code = 0;
        // NSCode is optional, defaults to 0, and must be an inline integer, not a reference.
        if (plist_t c = member("NSCode")) {
            if (plist_get_node_type(c) != PLIST_UINT) return corrupt("an NSCode that is not an integer");
            std::uint64_t bits = 0;
            plist_get_uint_val(c, &bits);
            code = static_cast<std::int64_t>(bits);
        }
        std::optional<Dictionary> info;
        if (plist_t i = member("NSUserInfo")) {
            // User info allows the caller's classes plus kErrorInfoClasses. A null reference
            // leaves info empty, and any other non-dictionary is corrupt.
            std::vector<std::string> infoClasses = classes;
            infoClasses.insert(infoClasses.end(), kErrorInfoClasses.begin(), kErrorInfoClasses.end());
            Value v = decodeReference(i, infoClasses, "NSUserInfo");
            if (failure_) return Value();
            if (const Dictionary* d = v.dictionary()) info = *d;
            else if (!v.isNull()) return corrupt("an NSUserInfo that is not a dictionary");
        }
        return Value(Error::make(*domain.string(), code, std::move(info)));
    }
    if (name == "NSDictionary") {
        plist_t keys = member("NS.keys"), objects = member("NS.objects");
        // Equal sizes ensure objectItems[i] exists for every key index.
        if (!keys || !objects || plist_get_node_type(keys) != PLIST_ARRAY ||
            plist_get_node_type(objects) != PLIST_ARRAY ||
            plist_array_get_size(keys) != plist_array_get_size(objects))
            return corrupt("mismatched NS.keys and NS.objects");
        const std::vector<plist_t> keyItems = itemsOf(keys), objectItems = itemsOf(objects);
        Dictionary out;
        for (std::size_t i = 0; i < keyItems.size() && !failure_; ++i) {
            // Keys and values both use the caller's allowed classes, and keys must then be text.
            // With duplicate keys, the later pair wins.
            Value k = decodeReference(keyItems[i], classes, key);
            Value v = decodeReference(objectItems[i], classes, key);
            if (failure_) break;
            if (!k.string()) return corrupt("a key that is not text");
            out.insert_or_assign(*k.string(), std::move(v));
        }
        return failure_ ? Value() : Value(std::move(out));
    }
    if (name == "NSString") {
        // The text sits inline under NS.string, not behind a reference.
        auto s = stringOf(member("NS.string"));
        return s ? Value(*s) : corrupt("no NS.string");
    }
    if (name == "NSData") {
        auto d = dataOf(member("NS.data"));
        return d ? Value(std::move(*d)) : corrupt("no NS.data");
    }
    if (name == "NSDate") {
        // NS.time must be an inline real; Date::kReferenceDateSince1970 is added to it.
        plist_t t = member("NS.time");
        if (!t || plist_get_node_type(t) != PLIST_REAL) return corrupt("no NS.time");
        double d = 0;
        plist_get_real_val(t, &d);
        return Value(Date{d + Date::kReferenceDateSince1970});
    }
    if (name == "NSURL") {
        plist_t relative = member("NS.relative");
        if (!relative) return corrupt("no NS.relative");
        // NS.relative may only be NSString. NS.base may only be NSURL, which comes back through
        // this branch with its own base already resolved.
        Value text = decodeReference(relative, {"NSString"}, key);
        if (failure_ || !text.string()) return corrupt("NS.relative that is not text");
        Value base = member("NS.base") ? decodeReference(member("NS.base"), {"NSURL"}, key) : Value();
        if (failure_) return Value();
        // With no base, or a $null base, the relative text is the URL as it stands.
        if (base.isNull()) return Value(URL(*text.string()));
        if (!base.url()) return corrupt("an NS.base that is not a URL");
        // The value is the absolute URL the pair stands for.
        return Value(URL(resolveURL(base.url()->absoluteString(), *text.string())));
    }
    if (name == "NSUUID") {
        auto bytes = dataOf(member("NS.uuidbytes"));
        // The bytes must number exactly 16; any other length is corrupt.
        if (!bytes || bytes->size() != 16) return corrupt("NS.uuidbytes that are not 16 bytes");
        std::array<std::uint8_t, 16> b{};
        std::copy(bytes->begin(), bytes->end(), b.begin());
        return Value(UUID(b));
    }
    if (name == "NSNull") return Value(Null{});

    // Any other class must be registered and support secure coding. Its decode reads fields
    // through this object's decode*ForKey methods.
    const Class* cls = Class::named(*className);
    if (!cls || !cls->supportsSecureCoding()) {
        failWithReason(stringWithFormat("class %@ cannot be decoded securely", *className));
        return Value();
    }
    // current_ is saved and restored, so after a nested instance the outer class reads its own
    // dictionary again.
    void* outer = current_;
    current_ = dict;
    ObjectRef object = cls->decode(*this);
    current_ = outer;
    if (failure_) return Value();
    // A null result with no recorded failure is reported as refused contents.
    if (!object) return corrupt("contents its class refused");
    return Value(std::move(object));
}

namespace {

using Failure = std::pair<std::int64_t, std::string>;

// The failure's code becomes the error code in NSCocoaErrorDomain, with its reason under
// NSDebugDescriptionErrorKey.
ErrorRef errorFor(const Failure& f) {
    return Error::make(std::string(NSCocoaErrorDomain), f.first,
                       Dictionary{{std::string(NSDebugDescriptionErrorKey), f.second}});
}

// Reads the property list and checks the archive's header; fills `objects`
// and `root` (a reference node) on success.
std::optional<Failure> loadArchive(const Bytes& data, PlistOwner& archive, plist_t& objects, plist_t& root) {
    // Every failure here is a read-corrupt error except a missing root, which is value-not-found.
    // objects may already be set when a later check fails.
    auto fail = [](std::string reason) { return Failure{NSCoderReadCorruptError, std::move(reason)}; };
    // libplist is handed a 32-bit length, so larger data is refused first.
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) return fail("data is too large for a property list");
    static constexpr char kMagic[] = "bplist00";
    const auto* text = reinterpret_cast<const char*>(data.data());
    const auto length = static_cast<std::uint32_t>(data.size());
    // Only the "bplist00" magic selects the binary reader; anything else must look like XML.
    if (data.size() >= 8 && std::memcmp(text, kMagic, 8) == 0) {
        // These checks run before plist_from_bin, since the reader would abort or blow up on such
        // input.
        if (binaryKeyHasNul(data)) return fail("the property list is damaged: a dictionary key holds a NUL character");
        // libplist's parser recurses without a limit.
        if (binaryPropertyListNestsDeeperThan(data, kMaximumNestingDepth))
            return fail("property list nests deeper than " + std::to_string(kMaximumNestingDepth) + " levels");
        // libplist copies a shared object per reference, before any limit of ours applies.
        if (const std::uint64_t limit = propertyListExpansionLimit(data.size()); binaryPropertyListExpandsBeyond(data, limit))
            return fail("the property list refers to shared objects so often that it would expand to more than " +
                        std::to_string(limit) + " objects");
        plist_from_bin(text, length, &archive.p);
    } else {
        std::string_view xml(text, length);
        // Skips a UTF-8 byte order mark and leading whitespace; the first remaining character must
        // be '<'.
        if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
        const auto first = xml.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos || xml[first] != '<')
            return fail("data is not a property list (neither binary nor XML)");
        if (xmlPropertyListNestsDeeperThan(xml, kMaximumNestingDepth)) return fail("XML property list nested too deeply");
        if (xmlHasNul(xml)) return fail("the property list is damaged: XML holding a NUL character");
        plist_from_xml(text, length, &archive.p);
    }
    // The parser leaves archive.p null when it cannot read the data.
    if (!archive.p) return fail("the property list is damaged and cannot be read");
    if (plist_get_node_type(archive.p) != PLIST_DICT)
        return fail("the property list is not a keyed archive (no dictionary at its top)");
    plist_t archiverNode = plist_dict_get_item(archive.p, "$archiver");
    if (!archiverNode) return fail("keyed archive without $archiver");
    auto archiver = stringOf(archiverNode);
    // The archiver must be exactly the text "NSKeyedArchiver"; a non-text value is shown as "(not
    // text)".
    if (archiver != "NSKeyedArchiver")
        return fail(stringWithFormat("keyed archive by unknown archiver '%@'", archiver.value_or("(not text)")));
    plist_t version = plist_dict_get_item(archive.p, "$version");
    if (!version) return fail("keyed archive without $version");
    std::uint64_t versionNumber = 0;
    // A non-integer $version leaves versionNumber at 0, which fails the comparison.
    if (plist_get_node_type(version) == PLIST_UINT) plist_get_uint_val(version, &versionNumber);
    if (versionNumber != kArchiveVersion) return fail("keyed archive of an unknown $version (100000 expected)");
    objects = plist_dict_get_item(archive.p, "$objects");
    if (!objects || plist_get_node_type(objects) != PLIST_ARRAY) return fail("keyed archive without an $objects array");
    plist_t top = plist_dict_get_item(archive.p, "$top");
    if (!top || plist_get_node_type(top) != PLIST_DICT) return fail("keyed archive without a $top dictionary");
    root = plist_dict_get_item(top, "root");
    // root may be any node here; decoding or reading it checks whether it is a reference.
    if (!root) return Failure{NSCoderValueNotFoundError, "archive has no root object"};
    return std::nullopt;
}

// The archive's objects as stored, for inspection: each object the first time
// it is reached in full, later as {"$ref": index}.
class GraphReader {
public:
    // Copies the $objects nodes once. seen_ marks container objects already shown in full, which
    // also breaks cycles. failure holds the first problem, after which node returns null Values.
    explicit GraphReader(plist_t objects)
        : objects_(objects ? itemsOf(objects) : std::vector<plist_t>{}), seen_(objects_.size(), false) {}
    std::optional<Failure> failure;

    Value node(plist_t n, int depth) {
        if (failure) return Value();
        // Unlike decodeIndex, depth equal to the limit is still allowed here.
        if (depth > kDecodeMaxDepth) {
            failure = Failure{NSCoderReadCorruptError, "object graph nested too deeply"};
            return Value();
        }
        // Checked before the type switch, so a one-entry {"CF$UID": n} dictionary reads as a
        // reference.
        if (auto uid = uidOf(n)) return object(*uid, depth);
        switch (plist_get_node_type(n)) {
            case PLIST_STRING: {
                auto s = stringOf(n);
                if (!s) failure = Failure{NSCoderReadCorruptError, "archived text that is not UTF-8 or holds a NUL character"};
                return s ? Value(*s) : Value();
            }
            case PLIST_UINT: {
                std::uint64_t v = 0;
                plist_get_uint_val(n, &v);
                return Value(static_cast<std::int64_t>(v));
            }
            case PLIST_REAL: {
                double d = 0;
                plist_get_real_val(n, &d);
                return Value(d);
            }
            case PLIST_BOOLEAN: {
                std::uint8_t b = 0;
                plist_get_bool_val(n, &b);
                return Value(b != 0);
            }
            case PLIST_DATA: return Value(*dataOf(n));
            case PLIST_DATE: {
                std::int32_t secs = 0, usecs = 0;
                plist_get_date_val(n, &secs, &usecs);
                // A date node's seconds and microseconds are combined, then shifted by
                // Date::kReferenceDateSince1970.
                return Value(Date{secs + usecs / 1e6 + Date::kReferenceDateSince1970});
            }
            case PLIST_ARRAY: {
                Array out;
                for (plist_t item : itemsOf(n)) {
                    if (failure) break;
                    out.push_back(node(item, depth + 1));
                }
                return Value(std::move(out));
            }
            case PLIST_DICT: {
                Dictionary out;
                plist_dict_iter it = nullptr;
                plist_dict_new_iter(n, &it);
                for (;;) {
                    char* k = nullptr;
                    plist_t v = nullptr;
                    plist_dict_next_item(n, it, &k, &v);
                    if (!k) break;
                    std::string key(k);
                    std::free(k);
                    // $class is replaced by the record's $classname text. A reference to index 0
                    // finds "$null", which is not a dictionary, and fails.
                    if (key == "$class") {
                        auto cls = uidOf(v);
                        plist_t record = cls && *cls < objects_.size() ? objects_[*cls] : nullptr;
                        auto name = record && plist_get_node_type(record) == PLIST_DICT
                                        ? stringOf(plist_dict_get_item(record, "$classname"))
                                        : std::nullopt;
                        if (!name) {
                            failure = Failure{NSCoderReadCorruptError, "archived object without a valid $class reference"};
                            break;
                        }
                        out.insert_or_assign("$class", *name);
                        // $classes is copied only when it is an array; any entries that are not
                        // valid text are dropped.
                        plist_t chain = plist_dict_get_item(record, "$classes");
                        if (chain && plist_get_node_type(chain) == PLIST_ARRAY) {
                            Array names;
                            for (plist_t item : itemsOf(chain))
                                if (auto c = stringOf(item)) names.push_back(*c);
                            out.insert_or_assign("$classes", std::move(names));
                        }
                    } else {
                        out.insert_or_assign(key, node(v, depth + 1));
                    }
                    // The loop stops at the first failure; the partial dictionary is discarded by
                    // the caller.
                    if (failure) break;
                }
                std::free(it);
                return Value(std::move(out));
            }
            default: failure = Failure{NSCoderReadCorruptError, "archived object of an unexpected type"}; return Value();
        }
    }

private:
    Value object(std::uint64_t index, int depth) {
        // Index 0 ($null) reads as null.
        if (index == 0) return Value();
        if (index >= seen_.size()) {
            failure = Failure{NSCoderReadCorruptError,
                              stringWithFormat("reference %llu beyond the %zu archived objects", index, seen_.size())};
            return Value();
        }
        plist_t n = objects_[index];
        const plist_type type = plist_get_node_type(n);
        // A string shared by two references therefore appears in full at both places.
        if (type != PLIST_DICT && type != PLIST_ARRAY) return node(n, depth + 1);  // inline values read alike each time
        if (seen_[index]) return Dictionary{{"$ref", index}};
        // The mark is set before recursing, so a cycle back to this object yields a $ref.
        seen_[index] = true;
        Value v = node(n, depth + 1);
        // Only dictionaries get their $index added; arrays are returned unchanged.
        if (const Dictionary* d = v.dictionary()) {
            Dictionary withIndex = *d;
            withIndex.emplace("$index", index);
            return withIndex;
        }
        return v;
    }

    std::vector<plist_t> objects_;
    std::vector<bool> seen_;
};

}  // namespace

std::optional<Value> KeyedUnarchiver::objectGraph(const Bytes& data, ErrorRef* error) {
    PlistOwner archive;
    plist_t objects = nullptr, root = nullptr;
    std::optional<Failure> failure = loadArchive(data, archive, objects, root);
    // The reader is built even when loading failed; a null objects gives it no entries, and it is
    // not used then.
    GraphReader reader(objects);
    Value graph;
    if (!failure) {
        // The root is read with no class checks.
        graph = reader.node(root, 0);
        failure = reader.failure;
    }
    if (failure) {
        if (error) *error = errorFor(*failure);
        return std::nullopt;
    }
    return graph;
}

std::optional<Value> KeyedUnarchiver::unarchivedObjectOfClasses(const std::vector<std::string>& classes,
                                                                const Bytes& data, ErrorRef* error) {
    // Loads the archive, copies its objects into a fresh unarchiver, sizes inProgress_, sets the
    // expansion limit, and decodes the root with the caller's classes.
    PlistOwner archive;
    plist_t objects = nullptr, root = nullptr;
    if (auto failure = loadArchive(data, archive, objects, root)) {
        if (error) *error = errorFor(*failure);
        return std::nullopt;
    }
    KeyedUnarchiver u;
    for (plist_t object : itemsOf(objects)) u.objects_.push_back(object);
    // One flag per archived object, indexed like objects_.
    u.inProgress_.assign(u.objects_.size(), false);
    u.expansionLimit_ = std::max(kMaxExpandedObjects, kExpandedObjectsPerArchivedObject * u.objects_.size());
    // The root is decoded under key "root", so failure messages name it.
    Value result = u.decodeReference(root, classes, "root");
    if (u.failure_) {
        if (error) *error = errorFor(*u.failure_);
        return std::nullopt;
    }
    return result;
}

}  // namespace ox
