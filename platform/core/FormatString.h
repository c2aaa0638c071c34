#pragma once
// A format checked against its arguments' types when compiling, wherever the
// format is a string literal: ox::FormatString<A...> takes a literal only in a
// constant expression, and a literal that would make ox::stringWithFormat raise
// (text for %d, a number for %s, too few or too many arguments, an unknown
// conversion) does not compile. Any other text (a std::string, a view, a
// pointer) is taken as it is and checked when formatted, as before. A function
// takes one as `ox::FormatString<std::type_identity_t<A>...>` beside `const A&...`.
//
//   template <class... A>
//   void note(ox::FormatString<std::type_identity_t<A>...> format, const A&... args);
//   note("%@ has %d items", name, 3);   // compiles
//   note("%d items", "three");          // error: ... format_error::conversion_needs_an_integer
//
// The compiler names the mismatch through the function the check calls,
// ox::format_error::<what went wrong>.
// Threading: any thread (a value).

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/core/Format.h"

namespace ox {

// Never called at run time: a literal format that does not fit its arguments
// calls one while compiling, which stops the compilation with its name.
namespace format_error {
inline void conversion_needs_an_integer() {}
inline void conversion_needs_text() {}
inline void conversion_needs_a_character() {}
inline void conversion_needs_a_floating_point_number() {}
inline void conversion_needs_a_pointer() {}
inline void star_width_or_precision_needs_an_integer() {}
inline void too_few_arguments_for_the_conversions() {}
inline void more_arguments_than_conversions() {}
inline void unsupported_conversion() {}
inline void incomplete_conversion_at_the_end() {}
}  // namespace format_error

namespace detail {

constexpr unsigned formatKindBit(FormatArg::Kind kind) { return 1u << static_cast<unsigned>(kind); }

// Every FormatArg::Kind a T can be given as, as a set of bits: the same choice as
// FormatArg::set, plus the conversions its constructors take for C strings. An
// optional can be either its value's kinds or an object (when empty).
template <class T>
consteval unsigned formatKinds() {
    using K = FormatArg::Kind;
    if constexpr (std::is_same_v<T, bool>) return formatKindBit(K::Signed);
    else if constexpr (std::is_same_v<T, char>) return formatKindBit(K::Char);
    else if constexpr (std::is_enum_v<T>) return formatKinds<std::underlying_type_t<T>>();
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) return formatKindBit(K::Signed);
    else if constexpr (std::is_integral_v<T>) return formatKindBit(K::Unsigned);
    else if constexpr (std::is_floating_point_v<T>) return formatKindBit(K::Double);
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) return formatKindBit(K::Text);
    else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>)
        return formatKindBit(K::Text);
    else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) return formatKindBit(K::Text);
    else if constexpr (std::is_same_v<T, Value>) return formatKindBit(K::Object);
    else if constexpr (std::is_same_v<T, std::nullptr_t>) return formatKindBit(K::Pointer);
    else if constexpr (IsSmartPtr<T>::value) return formatKindBit(K::Object);
    else if constexpr (std::is_pointer_v<T>) return formatKindBit(K::Pointer);
    else if constexpr (IsOptional_<T>) return formatKinds<typename T::value_type>() | formatKindBit(K::Object);
    else return formatKindBit(K::Object);
}

// What stringWithFormatArgs would raise for, whatever the values of arguments of
// these kinds (bits of formatKinds, one per argument); none when it may format.
enum class FormatProblem {
    none,
    needsInteger,
    needsText,
    needsCharacter,
    needsFloatingPoint,
    needsPointer,
    starNeedsInteger,
    tooFewArguments,
    tooManyArguments,
    unsupportedConversion,
    incompleteConversion,
};

// Walks the format as stringWithFormatArgs does, to the first problem.
constexpr FormatProblem formatProblem(std::string_view format, const unsigned* kinds, std::size_t count) {
    using K = FormatArg::Kind;
    using P = FormatProblem;
    constexpr unsigned integer = formatKindBit(K::Signed) | formatKindBit(K::Unsigned) | formatKindBit(K::Char);
    constexpr unsigned any = ~0u;
    std::size_t next = 0;
    // The problem of taking the next argument for a conversion that accepts these kinds.
    auto take = [&](unsigned accepted, P mismatch) {
        if (next >= count) return P::tooFewArguments;
        return (kinds[next++] & accepted) ? P::none : mismatch;
    };
    auto skipNumber = [&](std::size_t& i) {
        if (i < format.size() && format[i] == '*') {
            ++i;
            return take(formatKindBit(K::Signed) | formatKindBit(K::Unsigned), P::starNeedsInteger);
        }
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        return P::none;
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        while (i < format.size() && std::string_view("-+ #0'").find(format[i]) != std::string_view::npos) ++i;
        if (P p = skipNumber(i); p != P::none) return p;
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (P p = skipNumber(i); p != P::none) return p;
        }
        if (i < format.size()) {
            const char c = format[i];
            if ((c == 'h' || c == 'l') && i + 1 < format.size() && format[i + 1] == c) i += 2;
            else if (std::string_view("hlqzjtL").find(c) != std::string_view::npos) ++i;
        }
        if (i >= format.size()) return P::incompleteConversion;
        P p = P::none;
        switch (format[i]) {
            case '%': break;
            case '@': p = take(any, P::none); break;
            case 's': p = take(formatKindBit(K::Text), P::needsText); break;
            case 'c': p = take(integer, P::needsCharacter); break;
            case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': p = take(integer, P::needsInteger); break;
            case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
                p = take(formatKindBit(K::Double), P::needsFloatingPoint);
                break;
            case 'p': p = take(formatKindBit(K::Pointer) | formatKindBit(K::Object), P::needsPointer); break;
            default: return P::unsupportedConversion;
        }
        if (p != P::none) return p;
    }
    return next == count ? P::none : P::tooManyArguments;
}

// Stops the compilation, naming the problem.
consteval void refuseFormat(FormatProblem problem) {
    using P = FormatProblem;
    switch (problem) {
        case P::none: break;
        case P::needsInteger: format_error::conversion_needs_an_integer(); break;
        case P::needsText: format_error::conversion_needs_text(); break;
        case P::needsCharacter: format_error::conversion_needs_a_character(); break;
        case P::needsFloatingPoint: format_error::conversion_needs_a_floating_point_number(); break;
        case P::needsPointer: format_error::conversion_needs_a_pointer(); break;
        case P::starNeedsInteger: format_error::star_width_or_precision_needs_an_integer(); break;
        case P::tooFewArguments: format_error::too_few_arguments_for_the_conversions(); break;
        case P::tooManyArguments: format_error::more_arguments_than_conversions(); break;
        case P::unsupportedConversion: format_error::unsupported_conversion(); break;
        case P::incompleteConversion: format_error::incomplete_conversion_at_the_end(); break;
    }
}

}  // namespace detail

template <class... A>
class FormatString {
public:
    // A literal: checked now.
    template <std::size_t N>
    consteval FormatString(const char (&format)[N]) : text_(format) {  // NOLINT: implicit by design
        constexpr unsigned kinds[sizeof...(A) + 1] = {detail::formatKinds<std::remove_cvref_t<A>>()..., 0};
        detail::refuseFormat(detail::formatProblem(text_, kinds, sizeof...(A)));
    }
    // Anything else: checked when formatted. A writable array is no literal.
    template <std::size_t N>
    FormatString(char (&format)[N]) : text_(format) {}  // NOLINT: implicit by design
    template <class S>
        requires(std::is_convertible_v<const S&, std::string_view> && !std::is_array_v<S>)
    FormatString(const S& format) : text_(format) {}  // NOLINT: implicit by design

    std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

}  // namespace ox
