#include "platform/core/Format.h"

#include <cstdio>

#include "platform/core/Exception.h"

namespace ox {

std::string FormatArg::objectText() const {
    if (kind_ == Kind::Pointer && text_.empty()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%p", p_);
        return buf;
    }
    return text_;
}

namespace {

[[noreturn]] void formatError(std::string_view format, std::string_view why) {
    throw Exception(std::string(NSInternalInconsistencyException),
                    "Invalid format \"" + std::string(format) + "\": " + std::string(why));
}

std::string vformat(const std::string& spec, auto value) {
    int n = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (n < 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, spec.c_str(), value);
    return out;
}

enum class Length { None, HH, H, L, LL, Z, J, T, BigL };

}  // namespace

std::string stringWithFormatArgs(std::string_view format, const std::vector<FormatArg>& args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    std::size_t next = 0;
    auto take = [&](std::string_view conv) -> const FormatArg& {
        if (next >= args.size()) formatError(format, "too few arguments for %" + std::string(conv));
        return args[next++];
    };

    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        std::size_t start = i++;
        std::string flags, width, precision;
        while (i < format.size() && std::string_view("-+ #0'").find(format[i]) != std::string_view::npos)
            flags.push_back(format[i++]);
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
        if (!width.empty() && width[0] == '-') {  // a negative '*' width means left-justify
            flags.push_back('-');
            width.erase(0, 1);
        }
        bool hasPrecision = false;
        if (i < format.size() && format[i] == '.') {
            ++i;
            hasPrecision = true;
            readNumber(precision);
            if (!precision.empty() && precision[0] == '-') { hasPrecision = false; precision.clear(); }
        }
        Length len = Length::None;
        if (i < format.size()) {
            switch (format[i]) {
                case 'h':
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
        if (i >= format.size()) formatError(format, "incomplete conversion at the end");
        char conv = format[i];
        std::string prefix = "%" + flags + width + (hasPrecision ? "." + precision : "");
        std::string convText(format.substr(start, i - start + 1));

        switch (conv) {
            case '%': out.push_back('%'); break;
            case '@': {
                const FormatArg& a = take(convText);
                out += vformat(prefix + "s", a.objectText().c_str());
                break;
            }
            case 's': {
                const FormatArg& a = take(convText);
                if (a.kind() != FormatArg::Kind::Text)
                    formatError(format, convText + " needs text, got another kind of argument");
                out += vformat(prefix + "s", a.text().c_str());
                break;
            }
            case 'c': {
                const FormatArg& a = take(convText);
                long long v;
                if (a.kind() == FormatArg::Kind::Char || a.kind() == FormatArg::Kind::Signed) v = a.signedValue();
                else if (a.kind() == FormatArg::Kind::Unsigned) v = static_cast<long long>(a.unsignedValue());
                else formatError(format, convText + " needs a character");
                out += vformat(prefix + "c", static_cast<int>(static_cast<unsigned char>(v)));
                break;
            }
            case 'd':
            case 'i': {
                const FormatArg& a = take(convText);
                long long v;
                if (a.kind() == FormatArg::Kind::Signed || a.kind() == FormatArg::Kind::Char) v = a.signedValue();
                else if (a.kind() == FormatArg::Kind::Unsigned) v = static_cast<long long>(a.unsignedValue());
                else formatError(format, convText + " needs an integer");
                // Narrow to the width the length modifier names, as the C conversion does.
                switch (len) {
                    case Length::HH: v = static_cast<signed char>(v); break;
                    case Length::H: v = static_cast<short>(v); break;
                    case Length::None: v = static_cast<int>(v); break;
                    default: break;
                }
                out += vformat(prefix + "lld", v);
                break;
            }
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                const FormatArg& a = take(convText);
                unsigned long long v;
                if (a.kind() == FormatArg::Kind::Unsigned) v = a.unsignedValue();
                else if (a.kind() == FormatArg::Kind::Signed || a.kind() == FormatArg::Kind::Char)
                    v = static_cast<unsigned long long>(a.signedValue());
                else formatError(format, convText + " needs an integer");
                switch (len) {
                    case Length::HH: v = static_cast<unsigned char>(v); break;
                    case Length::H: v = static_cast<unsigned short>(v); break;
                    case Length::None: v = static_cast<unsigned>(v); break;
                    default: break;
                }
                out += vformat(prefix + "ll" + conv, v);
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
                const FormatArg& a = take(convText);
                if (a.kind() != FormatArg::Kind::Double) formatError(format, convText + " needs a floating-point number");
                out += vformat(prefix + conv, a.doubleValue());
                break;
            }
            case 'p': {
                const FormatArg& a = take(convText);
                if (a.kind() != FormatArg::Kind::Pointer && a.kind() != FormatArg::Kind::Object)
                    formatError(format, convText + " needs a pointer");
                auto bits = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(a.pointer()));
                out += vformat(prefix + "s", vformat("0x%llx", bits).c_str());
                break;
            }
            default: formatError(format, "unsupported conversion " + convText);
        }
    }
    if (next != args.size()) formatError(format, "more arguments than conversions");
    return out;
}

}  // namespace ox
