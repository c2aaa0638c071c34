/*
 * Implements URL splitting, version-4 UUID creation, parsing and formatting, the current date, and
 * the Value variant's typed reads, cross-kind equality, hashing and platform-style descriptions,
 * plus the hash-indexed Set. Value equality and Value::hash must agree, because Set relies on that
 * pair to keep each distinct value once. Numbers of any kind therefore compare and hash through
 * their double. Descriptions nest through listDescription, nestedDescription and indent, so each
 * inner line of a container gains four spaces per level. A URL splits its text once when
 * constructed, and its accessors only read the stored parts.
 */
#include "platform/core/Value.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <random>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/core/Error.h"
#include "platform/core/Object.h"

namespace ox {

namespace {

// URL parts are ASCII by definition: the C locale must not change what they mean.
bool isAsciiAlpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Lower-cases only A to Z by hand, so the result never depends on the locale. Every other byte,
// UTF-8 included, is copied unchanged.
void assignAsciiLower(std::string& out, std::string_view s) {
    out.assign(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
}

// Returns the value of one hex digit in either case, or -1 for any other byte; callers use -1 to
// reject the input or keep it literal.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A '%' is decoded only when two hex digits follow it. A bad escape such as "%G1", or a
        // "%4" at the end, is copied through literally instead of failing.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // For example, "%2F" gives 2*16+15 = 47, which is '/'.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Folds v into seed with a large odd constant and shifts of seed, so the result depends on the
// order of the folds. Array and dictionary hashes rely on that order; Set::hash avoids it.
void hashCombine(std::size_t& seed, std::size_t v) { seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// Adds four spaces after every newline so a nested multi-line description lines up one level
// deeper. The first line is not indented, because the caller places it after its own prefix.
std::string indent(const std::string& text) {
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '\n') out += "    ";
    }
    return out;
}

// Text inside containers is quoted when it is not a plain word, as the
// platform's property-list descriptions do.
std::string quotedIfNeeded(const std::string& s) {
    // Empty text is never plain, so it shows as "". For "a b" the output is "\"a b\"": quotes and
    // backslashes get a backslash, and a newline becomes \n.
    bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '.' || c == '/' || c == '-';
    });
    if (plain) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c == '\n') { out += "\\n"; continue; }
        out.push_back(c);
    }
    return out + "\"";
}

std::string nestedDescription(const Value& v) {
    // Only text is quoted at this nested level; Value::description of a bare string returns it
    // unquoted.
    if (const std::string* s = v.string()) return quotedIfNeeded(*s);
    return v.description();
}

// "(\n    a,\n    b\n)", the platform's array form; sets wrap it in braces.
std::string listDescription(const Array& values) {
    // An empty list still spans two lines, so "{(\n)}" is the empty set.
    if (values.empty()) return "(\n)";
    std::string out = "(";
    bool first = true;
    for (const auto& e : values) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        out += indent(nestedDescription(e));
    }
    return out + "\n)";
}

}  // namespace

// ---- URL ----

namespace {
// The length of the scheme before its ':' (letters, digits, + - . and starting
// with a letter); 0 when the text starts with none.
std::size_t schemeLength(std::string_view s) {
    if (s.empty() || !isAsciiAlpha(static_cast<unsigned char>(s[0]))) return 0;
    std::size_t end = 1;
    while (end < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[end]);
        if (!(isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.')) break;
        ++end;
    }
    return end < s.size() && s[end] == ':' ? end : 0;
}
}  // namespace

// The text is kept whole in text_, and each component is a copy. The order of cuts matters: the
// fragment is cut first, so a '?' after '#' stays in the fragment, and then the query is cut
// before the authority and path.
URL::URL(std::string text) : text_(std::move(text)) {
    std::string_view s = text_;
    std::string_view rest = s;
    if (std::size_t schemeEnd = schemeLength(s)) {
        assignAsciiLower(scheme_, s.substr(0, schemeEnd));
        rest = s.substr(schemeEnd + 1);
    }
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment_.assign(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        query_.assign(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // Everything up to the last '@' (user info) is dropped before the host and port are read.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
        std::string_view hostPart = authority, portPart;
        // For a bracketed host, the brackets are stripped and only a ':' right after ']' starts a
        // port, so "[::1]:8080" gives host "::1" and port 8080. Other hosts split at their last
        // ':'.
        if (authority.starts_with("[")) {
            auto close = authority.find(']');
            if (close != std::string_view::npos) {
                hostPart = authority.substr(1, close - 1);
                if (close + 1 < authority.size() && authority[close + 1] == ':') portPart = authority.substr(close + 2);
            }
        } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
            hostPart = authority.substr(0, c);
            portPart = authority.substr(c + 1);
        }
        assignAsciiLower(host_, hostPart);
        // One to five ASCII digits always fit an int. Anything else leaves port_ absent, while the
        // host still excludes the text after ':'.
        if (!portPart.empty() && portPart.size() <= 5 && std::all_of(portPart.begin(), portPart.end(), isAsciiDigit)) {
            int port = 0;
            for (char c : portPart) port = port * 10 + (c - '0');
            port_ = port;
        }
    }
    // What remains, possibly empty, is the path, still percent-encoded.
    path_.assign(rest);
}

namespace {
// No URL is empty or holds spaces or control characters.
bool mayBeURL(std::string_view text) {
    // No early exit and byte-wide flags: the compiler vectorises the loop, and URLs are short.
    unsigned char bad = 0;
    // A byte at or below space (controls and space), or DEL, sets the flag. Bytes above 0x7f pass,
    // so UTF-8 text is not refused here.
    for (unsigned char c : text) bad |= static_cast<unsigned char>((c <= 0x20) | (c == 0x7f));
    return !text.empty() && bad == 0;
}
}  // namespace

// The URL is built first and then refused when no scheme was found, so "/tmp/a" gives absent.
std::optional<URL> URL::parse(std::string_view text) {
    if (!mayBeURL(text)) return std::nullopt;
    std::optional<URL> u(std::in_place, std::string(text));
    if (u->scheme_.empty()) return std::nullopt;
    return u;
}

// Runs the same two checks as parse without copying any components.
bool URL::isAbsolute(std::string_view text) { return mayBeURL(text) && schemeLength(text) > 0; }

std::shared_ptr<const URL> URL::parseShared(std::string_view text) {
    if (!mayBeURL(text)) return nullptr;
    // Built in the shared storage directly, so a Value made from the result needs no further copy
    // of the strings.
    auto u = std::make_shared<const URL>(std::string(text));
    if (u->scheme_.empty()) return nullptr;
    return u;
}

URL URL::fileURL(std::string_view path) {
    // A relative path would put its first component in the host's place: anchor it at the working directory.
    std::string absolute(path);
    // Any path that does not start with '/' goes through std::filesystem::absolute. If that fails,
    // the result is the default URL with an empty scheme.
    if (absolute.empty() || absolute.front() != '/') {
        std::error_code ec;
        auto resolved = std::filesystem::absolute(std::filesystem::path(absolute), ec);
        if (ec) return URL();
        absolute = resolved.string();
    }
    std::string encoded = "file://";
    for (unsigned char c : absolute) {
        // ASCII letters and digits, the listed punctuation and '/' pass. Every other byte, UTF-8
        // bytes included, becomes %XX in upper case, so a space becomes "%20".
        if (isAsciiAlpha(c) || isAsciiDigit(c) || std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos) {
            encoded.push_back(static_cast<char>(c));
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            encoded += buf;
        }
    }
    // Goes through the constructor, so the result has scheme "file", an empty host and the encoded
    // absolute path.
    return URL(encoded);
}

// Trailing slashes are trimmed unless the path is a lone "/": "/a/b/" gives "b", "/" gives "/" and
// an empty path gives "". The component is then decoded.
std::string URL::lastPathComponent() const {
    std::string_view p = path_;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    auto slash = p.rfind('/');
    if (slash != std::string_view::npos && p.size() > 1) p = p.substr(slash + 1);
    return percentDecode(p);
}

std::string URL::pathExtension() const {
    std::string last = lastPathComponent();
    auto dot = last.rfind('.');
    // A leading dot marks no extension, and a trailing dot gives none. So ".profile" and "a." give
    // "", while "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return {};
    return last.substr(dot + 1);
}

// Decodes the whole stored path without checking the scheme.
std::string URL::filePath() const { return percentDecode(path_); }

// ---- UUID ----

UUID::UUID() {
    // RAND_bytes returns 1 on success. If it fails, std::random_device fills each byte, keeping
    // the low 8 bits of each draw.
    if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1) {
        std::random_device rd;
        for (auto& b : bytes_) b = static_cast<std::uint8_t>(rd());
    }
    // Sets the version nibble to 4 and the top two variant bits to 10, as RFC 4122 version-4
    // identifiers require.
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40);
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80);
}

std::optional<UUID> UUID::parse(std::string_view text) {
    // Requires exactly 36 characters, with dashes at offsets 8, 13, 18 and 23 and hex pairs
    // between them, 16 bytes in all. The version and variant bits are not checked.
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> b{};
    std::size_t k = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // i never points at a dash here, and each group has an even length, so the pair never
        // straddles a dash.
        int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[k++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return UUID(b);
}

std::string UUID::string() const {
    // 32 hex digits, 4 dashes and the terminator make 37.
    char buf[37];
    const auto& b = bytes_;
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return buf;
}

Date Date::now() {
    using namespace std::chrono;
    // Keeps the fraction of the clock's count as a double number of seconds.
    return Date{duration<double>(system_clock::now().time_since_epoch()).count()};
}

// ---- Value ----

Value::Value(ox::Set s) : v_(std::make_shared<const ox::Set>(std::move(s))) {}

// Any non-zero number is true, NaN included because NaN != 0 holds. Non-numbers are absent.
std::optional<bool> Value::boolValue() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_);
        case Kind::Int: return std::get<std::int64_t>(v_) != 0;
        case Kind::UInt: return std::get<std::uint64_t>(v_) != 0;
        case Kind::Double: return std::get<double>(v_) != 0;
        default: return std::nullopt;
    }
}

std::optional<std::int64_t> Value::intValue() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_) ? 1 : 0;
        case Kind::Int: return std::get<std::int64_t>(v_);
        case Kind::UInt: {
            auto u = std::get<std::uint64_t>(v_);
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        case Kind::Double: {
            double d = std::get<double>(v_);
            // Written so NaN fails the test. The bounds are -2^63 and 2^63, both exact in a
            // double. Values in range truncate toward zero: 2.9 gives 2 and -2.9 gives -2.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
            return static_cast<std::int64_t>(d);
        }
        default: return std::nullopt;
    }
}

std::optional<std::uint64_t> Value::uintValue() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_) ? 1u : 0u;
        case Kind::UInt: return std::get<std::uint64_t>(v_);
        case Kind::Int: {
            auto i = std::get<std::int64_t>(v_);
            if (i < 0) return std::nullopt;
            return static_cast<std::uint64_t>(i);
        }
        case Kind::Double: {
            double d = std::get<double>(v_);
            // The range is [0, 2^64), and NaN fails. A value such as -0.5 is absent even though it
            // would truncate to 0.
            if (!(d >= 0 && d < 18446744073709551616.0)) return std::nullopt;
            return static_cast<std::uint64_t>(d);
        }
        default: return std::nullopt;
    }
}

std::optional<double> Value::doubleValue() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
        case Kind::Int: return static_cast<double>(std::get<std::int64_t>(v_));
        case Kind::UInt: return static_cast<double>(std::get<std::uint64_t>(v_));
        case Kind::Double: return std::get<double>(v_);
        default: return std::nullopt;
    }
}

// The pointer points into the shared storage and stays valid while this Value or a copy of it
// holds that storage.
const ox::Bytes* Value::bytes() const {
    auto* p = std::get_if<std::shared_ptr<const ox::Bytes>>(&v_);
    return p ? p->get() : nullptr;
}

const ox::URL* Value::url() const {
    auto* p = std::get_if<std::shared_ptr<const ox::URL>>(&v_);
    return p ? p->get() : nullptr;
}

const ox::Array* Value::array() const {
    auto* p = std::get_if<std::shared_ptr<const ox::Array>>(&v_);
    return p ? p->get() : nullptr;
}

const ox::Dictionary* Value::dictionary() const {
    auto* p = std::get_if<std::shared_ptr<const ox::Dictionary>>(&v_);
    return p ? p->get() : nullptr;
}

const ox::Set* Value::set() const {
    auto* p = std::get_if<std::shared_ptr<const ox::Set>>(&v_);
    return p ? p->get() : nullptr;
}

// Returns a copy of the shared reference, or null for other kinds.
ErrorRef Value::error() const {
    auto* p = std::get_if<ErrorRef>(&v_);
    return p ? *p : nullptr;
}

ObjectRef Value::object() const {
    auto* p = std::get_if<ObjectRef>(&v_);
    return p ? *p : nullptr;
}

// The dictionary's std::less<> comparator lets find take the string_view without building a
// string.
const Value* Value::find(std::string_view key) const {
    const ox::Dictionary* d = dictionary();
    if (!d) return nullptr;
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

bool operator==(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) {
        auto ka = a.kind(), kb = b.kind();
        // If either side is a Double, both compare as doubles, so 1 == 1.0 and true == 1.0.
        if (ka == Value::Kind::Double || kb == Value::Kind::Double) return *a.doubleValue() == *b.doubleValue();
        // Integers: compare exactly, minding sign.
        if (ka == Value::Kind::UInt || kb == Value::Kind::UInt) {
            // A negative Int has no uintValue, so it is unequal to every UInt.
            auto ua = a.uintValue(), ub = b.uintValue();
            return ua && ub && *ua == *ub;
        }
        // Only Bool and Int reach here, and their intValue is always present.
        return *a.intValue() == *b.intValue();
    }
    // From here on the kinds match, so each accessor below returns a value for b too.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Value::Kind::Null: return true;
        case Value::Kind::String: return *a.string() == *b.string();
        case Value::Kind::Bytes: return *a.bytes() == *b.bytes();
        case Value::Kind::URL: return *a.url() == *b.url();
        case Value::Kind::UUID: return *a.uuid() == *b.uuid();
        case Value::Kind::Date: return *a.date() == *b.date();
        case Value::Kind::Array: return *a.array() == *b.array();
        case Value::Kind::Dictionary: return *a.dictionary() == *b.dictionary();
        case Value::Kind::Set: return *a.set() == *b.set();
        case Value::Kind::Error: return *a.error() == *b.error();
        case Value::Kind::Object: {
            auto oa = a.object(), ob = b.object();
            // The same reference short-cuts; otherwise the object's own isEqual decides.
            return oa == ob || oa->isEqual(*ob);
        }
        default: return false;
    }
}

std::size_t Value::hash() const {
    switch (kind()) {
        case Kind::Null: return 0x6e756c6cU;
        case Kind::Bool:
        case Kind::Int:
        case Kind::UInt:
        case Kind::Double: return hashNumber(*doubleValue());
        case Kind::String: return std::hash<std::string>()(*string());
        case Kind::Bytes: return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(bytes()->data()), bytes()->size()));
        case Kind::URL: return std::hash<std::string>()(url()->absoluteString());
        case Kind::UUID: return std::hash<std::string>()(uuid()->string());
        case Kind::Date: return std::hash<double>()(date()->timeIntervalSince1970);
        case Kind::Array: {
            // The size seeds the hash, and elements are folded in order, so the same values in a
            // different order hash differently.
            std::size_t h = array()->size();
            for (const auto& e : *array()) hashCombine(h, e.hash());
            return h;
        }
        case Kind::Dictionary: {
            std::size_t h = dictionary()->size();
            // std::map iterates keys in sorted order, so equal dictionaries fold their entries in
            // the same order.
            for (const auto& [k, v] : *dictionary()) {
                hashCombine(h, std::hash<std::string>()(k));
                hashCombine(h, v.hash());
            }
            return h;
        }
        case Kind::Error: {
            // Only the domain and code are hashed.
            std::size_t h = std::hash<std::string>()(error()->domain());
            hashCombine(h, std::hash<std::int64_t>()(error()->code()));
            return h;
        }
        case Kind::Object: return object()->hash();
        // Set::hash ignores order, as Set equality does.
        case Kind::Set: return set()->hash();
    }
    return 0;
}

std::string Value::description() const {
    switch (kind()) {
        case Kind::Null: return "<null>";
        case Kind::Bool: return std::get<bool>(v_) ? "1" : "0";
        case Kind::Int: return std::to_string(std::get<std::int64_t>(v_));
        case Kind::UInt: return std::to_string(std::get<std::uint64_t>(v_));
        case Kind::Double: {
            double d = std::get<double>(v_);
            if (std::isnan(d)) return "nan";
            if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.17g", d);
            // Shortest form that reads back the same.
            for (int prec = 1; prec <= 17; ++prec) {
                char trial[32];
                std::snprintf(trial, sizeof trial, "%.*g", prec, d);
                if (std::strtod(trial, nullptr) == d) return trial;
            }
            return buf;
        }
        case Kind::String: return *string();
        case Kind::Bytes: {
            // Shows the full length but at most 24 bytes in lower-case hex; a longer value ends
            // with "...".
            std::string out = "{length = " + std::to_string(bytes()->size()) + ", bytes = 0x";
            std::size_t n = 0;
            for (auto b : *bytes()) {
                if (n++ == 24) { out += "..."; break; }
                char buf[3];
                std::snprintf(buf, sizeof buf, "%02x", b);
                out += buf;
            }
            return out + "}";
        }
        case Kind::URL: return url()->absoluteString();
        case Kind::UUID: return uuid()->string();
        case Kind::Date: {
            // "2026-12-16 22:17:34 +0000"
            double t = date()->timeIntervalSince1970;
            // floor drops fractions toward the past, so -0.5 shows as 1969-12-31 23:59:59.
            // gmtime_r gives UTC, which is why the offset is written as a fixed "+0000".
            std::time_t secs = static_cast<std::time_t>(std::floor(t));
            std::tm tm{};
            gmtime_r(&secs, &tm);
            char buf[40];
            std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
            return buf;
        }
        case Kind::Array: return listDescription(*array());
        // A set is its array form inside braces, for example "{(\n    a\n)}".
        case Kind::Set: return "{" + listDescription(set()->values()) + "}";
        case Kind::Dictionary: {
            std::string out = "{";
            for (const auto& [k, v] : *dictionary()) {
                // Each entry takes its own line as key = value;, with the key quoted when needed
                // and a multi-line value indented. Keys come out in the map's sorted order.
                out += "\n    " + quotedIfNeeded(k) + " = " + indent(nestedDescription(v)) + ";";
            }
            return out + "\n}";
        }
        case Kind::Error: return error()->description();
        case Kind::Object: return object()->description();
    }
    return {};
}

// ---- Set ----

Set::Set(std::initializer_list<Value> values) {
    // Duplicates are dropped by insert, and the first occurrence keeps its position.
    for (const Value& v : values) insert(v);
}

Set::Set(const Array& values) {
    for (const Value& v : values) insert(v);
}

// Only values with the same hash are compared with ==, so inserting 1 after 1.0 returns false. The
// new index is values_.size() taken before push_back, which is where the value lands.
bool Set::insert(Value v) {
    const std::size_t h = v.hash();
    auto [first, last] = byHash_.equal_range(h);
    for (auto it = first; it != last; ++it)
        if (values_[it->second] == v) return false;
    byHash_.emplace(h, values_.size());
    values_.push_back(std::move(v));
    return true;
}

bool Set::contains(const Value& v) const {
    auto [first, last] = byHash_.equal_range(v.hash());
    // Scans only the hash's bucket, using the same equality that insert uses.
    return std::any_of(first, last, [&](const auto& entry) { return values_[entry.second] == v; });
}

bool operator==(const Set& a, const Set& b) {
    // Equal sizes plus every member of a being in b is enough, because neither set holds
    // duplicates.
    return a.size() == b.size() && std::all_of(a.begin(), a.end(), [&](const Value& v) { return b.contains(v); });
}

std::size_t Set::hash() const {
    // Order-free: a sum of each member's mixed hash.
    std::size_t h = values_.size();
    // Reuses the hashes stored in byHash_. Each one is mixed on its own and then added, and
    // addition makes the result independent of insertion order.
    for (const auto& entry : byHash_) {
        std::size_t mixed = 0;
        hashCombine(mixed, entry.first);
        h += mixed;
    }
    return h;
}

std::string Value::className() const {
    switch (kind()) {
        case Kind::Null: return "NSNull";
        case Kind::Bool:
        case Kind::Int:
        case Kind::UInt:
        case Kind::Double: return "NSNumber";
        case Kind::String: return "NSString";
        case Kind::Bytes: return "NSData";
        case Kind::URL: return "NSURL";
        case Kind::UUID: return "NSUUID";
        case Kind::Date: return "NSDate";
        case Kind::Array: return "NSArray";
        case Kind::Dictionary: return "NSDictionary";
        case Kind::Error: return "NSError";
        case Kind::Set: return "NSSet";
        // An object reports the name of its own class.
        case Kind::Object: return object()->objectClass().name();
    }
    return "(unknown)";
}

std::string_view Value::kindName(Kind k) {
    static constexpr std::string_view names[] = {"null", "bool", "integer", "unsigned integer", "double", "text",
                                                 "bytes", "URL", "UUID", "date", "array", "dictionary", "error",
                                                 "object", "set"};
    // Indexes by the enum's position, so the 15 names must stay in Kind's order.
    return names[static_cast<int>(k)];
}

}  // namespace ox
