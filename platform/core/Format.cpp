/*
 * Implements a printf-style formatter that walks the format once, copying literal runs and parsing
 * each conversion into flags, width, precision, length modifier and conversion letter. Each
 * conversion takes the next FormatArg through a shared cursor and checks its kind. A mismatch, too
 * few or too many arguments, or an unknown conversion raises the internal-inconsistency Exception.
 * Integers are narrowed by their length modifier, then written with to_chars when plain, or with
 * snprintf from a rebuilt C conversion that uses ll. Text and %@ descriptions are padded here
 * without going through a C string.
 */
#include "platform/core/Format.h"

#include <charconv>
#include <cstdio>

#include "platform/core/Exception.h"

namespace ox {

// Owned text wins over the stored kind; it is computed up front for objects, empty optionals and
// described enumerations. Otherwise the raw value is rendered: a Char as its single byte, a Double
// through Value's description, and an Object without owned text as "(null)".
std::string FormatArg::objectText() const {
    if (hasOwned_) return owned_;
    switch (kind_) {
        case Kind::Signed: return std::to_string(i_);
        case Kind::Unsigned: return std::to_string(u_);
        case Kind::Char: return std::string(1, static_cast<char>(i_));
        case Kind::Double: return Value(d_).description();
        case Kind::Text: return std::string(view_);
        case Kind::Pointer: {
            if (!p_) return "(null)";
            char buf[32];
            std::snprintf(buf, sizeof buf, "%p", p_);
            return buf;
        }
        case Kind::Object: return "(null)";
    }
    return {};
}

namespace {

// Every format fault ends here, so each reason starts with "Invalid format", the quoted format and
// then the cause; the tests look for that prefix.
[[noreturn]] void formatError(std::string_view format, std::string_view why) {
    throw Exception(std::string(NSInternalInconsistencyException),
                    "Invalid format \"" + std::string(format) + "\": " + std::string(why));
}

// Appends one C conversion; most results fit the stack buffer.
void appendFormatted(std::string& out, const std::string& conversion, auto value) {
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, conversion.c_str(), value);
    // When snprintf reports failure, this conversion adds nothing to the output.
    if (n < 0) return;
    // snprintf returns the full length even when it truncates, so a result of 128 characters or
    // more takes the second pass below.
    if (static_cast<std::size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<std::size_t>(n));
        return;
    }
    std::size_t at = out.size();
    // The extra byte leaves room for snprintf's terminating NUL, and the next resize drops it. For
    // example, n = 200 grows out by 201 and then shrinks it by 1.
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, conversion.c_str(), value);
    out.resize(at + static_cast<std::size_t>(n));
}

// %p uses this to render into a fresh string that appendText then pads.
std::string vformat(const std::string& conversion, auto value) {
    std::string out;
    appendFormatted(out, conversion, value);
    return out;
}

// Text with printf's width, precision and '-' semantics, without a C string.
void appendText(std::string& out, std::string_view text, const std::string& flags, const std::string& width,
                bool hasPrecision, const std::string& precision) {
    if (hasPrecision) {
        // An empty precision, as in "%.s", counts as zero. Truncation keeps the first p
        // characters: "%.3s" with "abcdef" gives "abc".
        std::size_t p = precision.empty() ? 0 : std::stoul(precision);
        if (text.size() > p) text = text.substr(0, p);
    }
    std::size_t w = width.empty() ? 0 : std::stoul(width);
    // Padding is always spaces, so a '0' flag has no effect on text. Width 10 with "r" gives nine
    // spaces and then r.
    std::size_t pad = w > text.size() ? w - text.size() : 0;
    bool left = flags.find('-') != std::string::npos;
    if (!left) out.append(pad, ' ');
    out.append(text);
    if (left) out.append(pad, ' ');
}

void appendInteger(std::string& out, auto v) {
    // 24 bytes holds any 64-bit value with its sign (at most 20 characters), so the result code is
    // not checked.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// Only HH, H and None change integer values below. No modifier is copied into a rebuilt C
// conversion; integers always use ll, and floating values are already doubles.
enum class Length { None, HH, H, L, LL, Z, J, T, BigL };

}  // namespace

std::string stringWithFormatArgs(std::string_view format, std::span<const FormatArg> args) {
    std::string out;
    // The reserve guesses 16 output characters per argument.
    out.reserve(format.size() + 16 * args.size());
    std::size_t next = 0;
    // A single cursor serves every consumer, including each '*'. The check at the end compares the
    // cursor with args.size().
    auto take = [&](std::string_view conv) -> const FormatArg& {
        if (next >= args.size()) formatError(format, "too few arguments for " + std::string(conv));
        return args[next++];
    };

    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {  // the text up to the next conversion, in one piece
            std::size_t end = format.find('%', i);
            if (end == std::string_view::npos) end = format.size();
            out.append(format.data() + i, end - i);
            // The loop's ++i then lands on the next '%' or past the end.
            i = end - 1;
            continue;
        }
        // start marks the '%', so convView can quote the whole conversion in errors.
        std::size_t start = i++;
        std::string flags, width, precision;
        // Flags may come in any order and any number, including the grouping quote. They are kept
        // as text to rebuild the C conversion.
        while (i < format.size() && std::string_view("-+ #0'").find(format[i]) != std::string_view::npos)
            flags.push_back(format[i++]);
        // A '*' consumes an integer argument before the value it applies to and stores its decimal
        // text, so a negative width arrives as "-4".
        auto readNumber = [&](std::string& into) {
            if (i < format.size() && format[i] == '*') {
                const FormatArg& a = take("*");
                if (a.kind() == FormatArg::Kind::Signed) into = std::to_string(a.signedValue());
                else if (a.kind() == FormatArg::Kind::Unsigned) into = std::to_string(a.unsignedValue());
                else formatError(format, "'*' needs an integer argument");
                ++i;
                return;
            }
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') into.push_back(format[i++]);
        };
        readNumber(width);
        // For example, %*d with -4 and 1 yields flag '-' and width "4", which prints "1   ".
        if (!width.empty() && width[0] == '-') {  // a negative '*' width means left-justify
            flags.push_back('-');
            width.erase(0, 1);
        }
        bool hasPrecision = false;
        if (i < format.size() && format[i] == '.') {
            ++i;
            hasPrecision = true;
            readNumber(precision);
            // A negative '*' precision counts as no precision at all.
            if (!precision.empty() && precision[0] == '-') { hasPrecision = false; precision.clear(); }
        }
        Length len = Length::None;
        if (i < format.size()) {
            switch (format[i]) {
                case 'h':
                    // hh and ll are two characters. q below means the same as ll.
                    if (i + 1 < format.size() && format[i + 1] == 'h') { len = Length::HH; i += 2; }
                    else { len = Length::H; ++i; }
                    break;
                case 'l':
                    if (i + 1 < format.size() && format[i + 1] == 'l') { len = Length::LL; i += 2; }
                    else { len = Length::L; ++i; }
                    break;
                case 'q': len = Length::LL; ++i; break;
                case 'z': len = Length::Z; ++i; break;
                case 'j': len = Length::J; ++i; break;
                case 't': len = Length::T; ++i; break;
                case 'L': len = Length::BigL; ++i; break;
                default: break;
            }
        }
        // A '%' with nothing after its modifiers, such as "100%" or "100%l", is refused rather
        // than printed.
        if (i >= format.size()) formatError(format, "incomplete conversion at the end");
        char conv = format[i];
        // A plain conversion skips rebuilding. Otherwise prefix reassembles the conversion with
        // '*' values already turned into digits, so "%-*d" with 3 becomes "%-3".
        const bool plain = flags.empty() && width.empty() && !hasPrecision;
        auto prefix = [&] { return plain ? std::string("%") : "%" + flags + width + (hasPrecision ? "." + precision : ""); };
        std::string_view convView = format.substr(start, i - start + 1);
        auto convText = [&] { return std::string(convView); };

        switch (conv) {
            // %% consumes no argument, and any flags or width on it are ignored.
            case '%': out.push_back('%'); break;
            case '@': {
                const FormatArg& a = take(convView);
                // %@ accepts every kind; width, precision and '-' apply to its text.
                appendText(out, a.objectText(), flags, width, hasPrecision, precision);
                break;
            }
            case 's': {
                const FormatArg& a = take(convView);
                if (a.kind() != FormatArg::Kind::Text)
                    formatError(format, convText() + " needs text, got another kind of argument");
                appendText(out, a.text(), flags, width, hasPrecision, precision);
                break;
            }
            case 'c': {
                const FormatArg& a = take(convView);
                long long v;
                if (a.kind() == FormatArg::Kind::Char || a.kind() == FormatArg::Kind::Signed) v = a.signedValue();
                else if (a.kind() == FormatArg::Kind::Unsigned) v = static_cast<long long>(a.unsignedValue());
                else formatError(format, convText() + " needs a character");
                // Any integer kind is accepted and cut to its low byte, so 0x141 prints 'A'.
                appendFormatted(out, prefix() + "c", static_cast<int>(static_cast<unsigned char>(v)));
                break;
            }
            case 'd':
            case 'i': {
                const FormatArg& a = take(convView);
                long long v;
                if (a.kind() == FormatArg::Kind::Signed || a.kind() == FormatArg::Kind::Char) v = a.signedValue();
                else if (a.kind() == FormatArg::Kind::Unsigned) v = static_cast<long long>(a.unsignedValue());
                else formatError(format, convText() + " needs an integer");
                // Narrow to the width the length modifier names, as the C conversion does.
                switch (len) {
                    // %hd with 70000 becomes the short 4464. With no modifier the value is cut to
                    // int, while l, ll, z, j, t and L keep all 64 bits.
                    case Length::HH: v = static_cast<signed char>(v); break;
                    case Length::H: v = static_cast<short>(v); break;
                    case Length::None: v = static_cast<int>(v); break;
                    default: break;
                }
                if (plain) appendInteger(out, v);
                else appendFormatted(out, prefix() + "lld", v);
                break;
            }
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                const FormatArg& a = take(convView);
                unsigned long long v;
                if (a.kind() == FormatArg::Kind::Unsigned) v = a.unsignedValue();
                else if (a.kind() == FormatArg::Kind::Signed || a.kind() == FormatArg::Kind::Char)
                    v = static_cast<unsigned long long>(a.signedValue());
                else formatError(format, convText() + " needs an integer");
                switch (len) {
                    // %02hhX with 300 keeps 0x2C. %x with -1 is cut to unsigned and prints
                    // ffffffff.
                    case Length::HH: v = static_cast<unsigned char>(v); break;
                    case Length::H: v = static_cast<unsigned short>(v); break;
                    case Length::None: v = static_cast<unsigned>(v); break;
                    default: break;
                }
                // Only plain %u takes the to_chars shortcut, because x, X and o need snprintf for
                // their base and letter case.
                if (plain && conv == 'u') appendInteger(out, v);
                else appendFormatted(out, prefix() + "ll" + conv, v);
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                const FormatArg& a = take(convView);
                if (a.kind() != FormatArg::Kind::Double) formatError(format, convText() + " needs a floating-point number");
                // Floats were widened to double when the argument was built, so %Lf is printed
                // through %f with a double.
                appendFormatted(out, prefix() + conv, a.doubleValue());
                break;
            }
            case 'p': {
                const FormatArg& a = take(convView);
                // An Object carries a smart pointer's raw address, or null for any other object.
                if (a.kind() != FormatArg::Kind::Pointer && a.kind() != FormatArg::Kind::Object)
                    formatError(format, convText() + " needs a pointer");
                // The output is always "0x" and lowercase hex instead of the C library's %p style,
                // so nullptr prints "0x0".
                auto bits = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(a.pointer()));
                // Precision is dropped here; only '-' and the width pad the result.
                appendText(out, vformat("0x%llx", bits), flags, width, false, precision);
                break;
            }
            // Any other letter is refused here, %n included.
            default: formatError(format, "unsupported conversion " + convText());
        }
    }
    // Extra arguments are a fault even when every conversion was satisfied, for example "plain"
    // with one argument.
    if (next != args.size()) formatError(format, "more arguments than conversions");
    return out;
}

}  // namespace ox
