#pragma once
// The dynamic "any object" of the code base: where values of many kinds meet
// (error info dictionaries, property lists, JSON, user defaults, log arguments)
// they travel as an ox::Value, a closed variant with equality, hashing and a
// readable description. Arrays and dictionaries are immutable and shared, so
// copying a Value is cheap; URLs are shared too, which keeps a Value small.
//
//   ox::Value info = ox::Dictionary{{"path", "/tmp/a"}, {"count", 3}};
//   if (auto* d = info.dictionary()) { const ox::Value& p = d->at("path"); }
//   std::string text = info.description();
//
// Threading: a Value is immutable once built and may be read from any thread.

#include <array>
#include <initializer_list>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

namespace ox {

class Error;
class Object;
class Set;
class Value;
using ErrorRef = std::shared_ptr<const Error>;
using ObjectRef = std::shared_ptr<Object>;

using Bytes = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;

// The null marker: "given nothing", distinct from an absent value.
struct Null {
    friend bool operator==(Null, Null) { return true; }
};

// A URL as text with its parsed components (RFC 3986 generic syntax).
// Parsing never throws: a text that is no absolute URL gives an empty scheme.
class URL {
public:
    URL() = default;
    explicit URL(std::string text);
    static std::optional<URL> parse(std::string_view text);  // absent when not absolute
    // As parse, built straight into the shared storage a Value holds; null when not absolute.
    static std::shared_ptr<const URL> parseShared(std::string_view text);
    // Whether parse would give a URL, without building one.
    static bool isAbsolute(std::string_view text);
    // A relative path is taken from the working directory; an empty URL when that is unknown.
    static URL fileURL(std::string_view path);

    const std::string& absoluteString() const { return text_; }
    const std::string& scheme() const { return scheme_; }  // lower-cased
    const std::string& host() const { return host_; }      // lower-cased, no brackets
    std::optional<int> port() const { return port_; }
    const std::string& path() const { return path_; }      // percent-encoded as given
    const std::string& query() const { return query_; }
    const std::string& fragment() const { return fragment_; }
    bool isFileURL() const { return scheme_ == "file"; }
    std::string lastPathComponent() const;  // decoded
    std::string pathExtension() const;      // without the dot; empty when none
    std::string filePath() const;           // decoded path, for file URLs

    friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }

private:
    std::string text_, scheme_, host_, path_, query_, fragment_;
    std::optional<int> port_;
};

class UUID {
public:
    UUID();  // a new random (version 4) identifier
    explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
    static std::optional<UUID> parse(std::string_view text);  // 8-4-4-4-12 hex, any case
    static UUID zero() { return UUID(std::array<std::uint8_t, 16>{}); }
    std::string string() const;  // upper-case 8-4-4-4-12
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    friend auto operator<=>(const UUID&, const UUID&) = default;

private:
    std::array<std::uint8_t, 16> bytes_;
};

// A point in time as seconds since 1970-01-01T00:00:00Z.
struct Date {
    // Property lists and archives count seconds from 2001-01-01 UTC, the reference date.
    static constexpr double kReferenceDateSince1970 = 978307200;
    double timeIntervalSince1970 = 0;
    static Date now();
    friend auto operator<=>(const Date&, const Date&) = default;
};

class Value {
public:
    enum class Kind { Null, Bool, Int, UInt, Double, String, Bytes, URL, UUID, Date, Array, Dictionary, Error, Object, Set };

    Value() : v_(Null{}) {}
    Value(Null) : v_(Null{}) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(std::int64_t{i}) {}
    Value(long i) : v_(std::int64_t{i}) {}
    Value(long long i) : v_(std::int64_t{i}) {}
    Value(unsigned u) : v_(std::uint64_t{u}) {}
    Value(unsigned long u) : v_(std::uint64_t{u}) {}
    Value(unsigned long long u) : v_(std::uint64_t{u}) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(ox::Bytes b) : v_(std::make_shared<const ox::Bytes>(std::move(b))) {}
    Value(ox::URL u) : v_(std::make_shared<const ox::URL>(std::move(u))) {}
    Value(std::shared_ptr<const ox::URL> u) {  // a null pointer gives the null marker
        if (u) v_ = std::move(u);
    }
    Value(ox::UUID u) : v_(u) {}
    Value(ox::Date d) : v_(d) {}
    Value(ox::Array a) : v_(std::make_shared<const ox::Array>(std::move(a))) {}
    Value(ox::Dictionary d) : v_(std::make_shared<const ox::Dictionary>(std::move(d))) {}
    Value(ox::Set s);
    // A null pointer gives the null marker. Inline and built in place: dynamic
    // dispatch boxes every object result through these.
    Value(ErrorRef e) : v_(std::in_place_type<ErrorRef>, std::move(e)) {
        if (!*std::get_if<ErrorRef>(&v_)) [[unlikely]] v_.emplace<Null>();
    }
    Value(ObjectRef o) : v_(std::in_place_type<ObjectRef>, std::move(o)) {
        if (!*std::get_if<ObjectRef>(&v_)) [[unlikely]] v_.emplace<Null>();
    }
    // The value `make` returns, made in this object's place rather than moved
    // into it (emplacing into a container or an optional).
    template <class F>
        requires std::is_same_v<std::invoke_result_t<F&>, Value>
    Value(std::in_place_t, F&& make) : Value(make()) {}
    template <class T>
        requires std::is_base_of_v<Object, T>
    Value(std::shared_ptr<T> o) : Value(ObjectRef(std::move(o))) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isNumber() const { return kind() >= Kind::Bool && kind() <= Kind::Double; }

    // Typed reads: absent / null pointer when the value holds another kind.
    std::optional<bool> boolValue() const;
    std::optional<std::int64_t> intValue() const;    // Int, or UInt that fits
    std::optional<std::uint64_t> uintValue() const;  // UInt, or Int >= 0
    std::optional<double> doubleValue() const;       // any number
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    const ox::Bytes* bytes() const;
    const ox::URL* url() const;
    const ox::UUID* uuid() const { return std::get_if<ox::UUID>(&v_); }
    const ox::Date* date() const { return std::get_if<ox::Date>(&v_); }
    const ox::Array* array() const;
    const ox::Dictionary* dictionary() const;
    const ox::Set* set() const;
    ErrorRef error() const;
    ObjectRef object() const;
    // The object held, without a copy of the reference; null for other kinds.
    const ObjectRef* objectReference() const { return std::get_if<ObjectRef>(&v_); }

    // Dictionary member, or null pointer when this is no dictionary or the key is missing.
    const Value* find(std::string_view key) const;

    // Numbers compare by value across Bool/Int/UInt/Double (as the platform's
    // number objects do); errors and objects by isEqual.
    friend bool operator==(const Value& a, const Value& b);
    std::size_t hash() const;

    // Readable text: text as-is, numbers in decimal, arrays "(a, b)",
    // dictionaries "{key = value; …}", sets "{(a, b)}", objects and errors by
    // their own description.
    std::string description() const;

    static std::string_view kindName(Kind k);
    // The platform's class name for the value, as type-check messages show it:
    // "NSNumber", "NSString", "NSNull", …; an object's own class name.
    std::string className() const;

private:
    std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string,
                 std::shared_ptr<const ox::Bytes>, std::shared_ptr<const ox::URL>, ox::UUID, ox::Date,
                 std::shared_ptr<const ox::Array>, std::shared_ptr<const ox::Dictionary>,
                 ErrorRef, ObjectRef, std::shared_ptr<const ox::Set>>
        v_;
};

// The hash of a number of any kind. A number equals the double it converts to
// (2^53 + 1 equals 2^53.0, and so does 2^53), so equal numbers hash alike only
// when hashed as that double; 0.0 and -0.0 are one.
inline std::size_t hashNumber(double d) { return d == 0.0 ? 0 : std::hash<double>()(d); }

// An unordered collection of distinct values: a value equal (and so hashing
// alike) to one already held is not added again, so 1 and 1.0 count once.
// Iteration follows first insertion, which keeps descriptions and archives
// reproducible; equality and hashing ignore the order.
class Set {
public:
    Set() = default;
    Set(std::initializer_list<Value> values);
    explicit Set(const Array& values);

    bool insert(Value v);  // false when an equal value is already held
    bool contains(const Value& v) const;
    std::size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    Array::const_iterator begin() const { return values_.begin(); }
    Array::const_iterator end() const { return values_.end(); }
    const Array& values() const { return values_; }

    friend bool operator==(const Set& a, const Set& b);
    std::size_t hash() const;

private:
    Array values_;
    std::unordered_multimap<std::size_t, std::size_t> byHash_;  // hash -> index in values_
};

}  // namespace ox

template <>
struct std::hash<ox::Value> {
    std::size_t operator()(const ox::Value& v) const { return v.hash(); }
};
