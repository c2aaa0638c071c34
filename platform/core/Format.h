#pragma once
// One type-safe printf: ox::stringWithFormat(format, args…) understands the
// conversions d i u x X o c s f F e E g G a A p % with flags, width, precision
// and the length modifiers hh h l ll z j t q L, plus %@, which inserts any
// value's description (ox::Value, objects, errors, text, numbers, containers).
// A mismatched argument (text for %d, a number for %s, too few or too many
// arguments) is a programming error: it raises the internal-inconsistency
// ox::Exception naming the conversion, never undefined behaviour.
//
//   ox::stringWithFormat("%@ [%@] [%@/%s:%d] %@", time, level, category, file, line, message);
//   ox::stringWithFormat("%02hhX", byte);
//
// Types can take part in %@ by having a member `std::string description() const`
// or a free `describe(const T&)` found by lookup.
// Threading: any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/core/Value.h"

namespace ox {

class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Double, Char, Text, Pointer, Object };

    template <class T>
    FormatArg(const T& v) { set(v); }  // NOLINT: implicit by design
    FormatArg(const char* s) : kind_(Kind::Text), view_(s ? std::string_view(s) : std::string_view("(null)")) {}
    FormatArg(char* s) : FormatArg(static_cast<const char*>(s)) {}

    Kind kind() const { return kind_; }
    std::int64_t signedValue() const { return i_; }
    std::uint64_t unsignedValue() const { return u_; }
    double doubleValue() const { return d_; }
    const void* pointer() const { return p_; }
    // Text arguments refer to the caller's characters, which outlive the call.
    std::string_view text() const { return view_; }
    // The %@ form of this argument.
    std::string objectText() const;

private:
    template <class T>
    void set(const T& v);
    void setOwned(std::string s) {
        owned_ = std::move(s);
        hasOwned_ = true;
    }

    Kind kind_ = Kind::Object;
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    double d_ = 0;
    const void* p_ = nullptr;
    std::string_view view_;
    std::string owned_;  // descriptions computed up front (objects, named enumerations)
    bool hasOwned_ = false;
};

std::string stringWithFormatArgs(std::string_view format, std::span<const FormatArg> args);

template <class... A>
std::string stringWithFormat(std::string_view format, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        return stringWithFormatArgs(format, {});
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return stringWithFormatArgs(format, std::span<const FormatArg>(list, sizeof...(A)));
    }
}

namespace detail {
template <class T>
concept HasDescriptionMember = requires(const T& t) {
    { t.description() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasDescribe = requires(const T& t) {
    { describe(t) } -> std::convertible_to<std::string_view>;
};
template <class T>
std::string describeViaLookup(const T& t) {
    return std::string(describe(t));
}
template <class T> inline constexpr bool IsOptional_ = false;
template <class T> inline constexpr bool IsOptional_<std::optional<T>> = true;
template <class T> struct IsSmartPtr : std::false_type {};
template <class T> struct IsSmartPtr<std::shared_ptr<T>> : std::true_type {};
template <class T> struct IsSmartPtr<std::unique_ptr<T>> : std::true_type {};
}  // namespace detail

template <class T>
void FormatArg::set(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        kind_ = Kind::Signed;
        i_ = v;
    } else if constexpr (std::is_same_v<T, char>) {
        kind_ = Kind::Char;
        i_ = static_cast<unsigned char>(v);
    } else if constexpr (std::is_enum_v<T>) {
        set(static_cast<std::underlying_type_t<T>>(v));
        // Numeric for %d, named for %@ when the enumeration has a text form.
        if constexpr (detail::HasDescribe<T>) setOwned(detail::describeViaLookup(v));
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        kind_ = Kind::Signed;
        i_ = v;
    } else if constexpr (std::is_integral_v<T>) {
        kind_ = Kind::Unsigned;
        u_ = v;
    } else if constexpr (std::is_floating_point_v<T>) {
        kind_ = Kind::Double;
        d_ = static_cast<double>(v);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        kind_ = Kind::Text;
        view_ = v;
    } else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
        kind_ = Kind::Text;
        view_ = std::string_view(v);
    } else if constexpr (std::is_same_v<T, Value>) {
        kind_ = Kind::Object;
        setOwned(v.description());
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        kind_ = Kind::Pointer;
    } else if constexpr (detail::IsSmartPtr<T>::value) {
        kind_ = Kind::Object;
        p_ = v.get();
        if (!v) setOwned("(null)");
        else if constexpr (detail::HasDescriptionMember<typename T::element_type>) setOwned(v->description());
        else if constexpr (detail::HasDescribe<typename T::element_type>) setOwned(detail::describeViaLookup(*v));
        else setOwned("<object>");
    } else if constexpr (std::is_pointer_v<T>) {
        kind_ = Kind::Pointer;
        p_ = static_cast<const void*>(v);
    } else if constexpr (detail::IsOptional_<T>) {
        if (v) set(*v);
        else {
            kind_ = Kind::Object;
            setOwned("(null)");
        }
    } else if constexpr (detail::HasDescriptionMember<T>) {
        kind_ = Kind::Object;
        setOwned(v.description());
    } else if constexpr (detail::HasDescribe<T>) {
        kind_ = Kind::Object;
        setOwned(detail::describeViaLookup(v));
    } else {
        kind_ = Kind::Object;
        setOwned(Value(v).description());
    }
}

}  // namespace ox
