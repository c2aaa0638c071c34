/*
 * Tests the formatter against printf results, length-modifier narrowing, %@ descriptions and the
 * exceptions raised for mismatches. It then cross-checks the compile-time checker from
 * FormatString.h against the run-time formatter. The cross-check feeds each format both to
 * detail::formatProblem, with formatKinds bits per argument type, and to stringWithFormat, and
 * requires both to refuse the same cases. A final test confirms that each type's run-time kind is
 * among the kinds the checker predicts for it.
 */
#include "platform/core/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/core/Exception.h"
#include "platform/core/FormatString.h"

namespace ox {
namespace {

// Reaches %@ through a description member.
struct Described {
    std::string description() const { return "<described>"; }
};

TEST(Format, PrintfConversionsMatchTheCLibrary) {
    // Zero padding keeps the sign first, so -3 in width 5 gives -0003.
    EXPECT_EQ(stringWithFormat("%d|%i|%5d|%-5d|%05d", 42, -7, 3, 3, -3), "42|-7|    3|3    |-0003");
    EXPECT_EQ(stringWithFormat("%ld %lu %u", 9000000000L, 18000000000UL, 4000000000U), "9000000000 18000000000 4000000000");
    EXPECT_EQ(stringWithFormat("%x %X %#x %o", 255, 255, 255, 8), "ff FF 0xff 10");
    EXPECT_EQ(stringWithFormat("%02X%02X", 0x0a, 0xb), "0A0B");
    EXPECT_EQ(stringWithFormat("%f %.2f %8.3f %g %e", 1.5, 3.14159, 2.0, 0.0001, 12345.678), "1.500000 3.14    2.000 0.0001 1.234568e+04");
    EXPECT_EQ(stringWithFormat("%c%c %s %.3s %%", 'o', 'k', "text", std::string("abcdef")), "ok text abc %");
    EXPECT_EQ(stringWithFormat("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |");
    EXPECT_EQ(stringWithFormat("%zu %lld %llu %qd", std::size_t{7}, -1LL, 1ULL, 5LL), "7 -1 1 5");
}

TEST(Format, LengthModifiersNarrowLikeTheCConversion) {
    // 300 is 0x12C, and hh keeps the low byte 0x2C.
    EXPECT_EQ(stringWithFormat("%02hhX", 300), "2C");
    EXPECT_EQ(stringWithFormat("%02hhX", std::uint8_t{0xfe}), "FE");
    EXPECT_EQ(stringWithFormat("%hd", 70000), "4464");
    // With no modifier, -1 is cut to 32 bits before the unsigned print.
    EXPECT_EQ(stringWithFormat("%x", -1), "ffffffff");
    EXPECT_EQ(stringWithFormat("%lx", -1L), "ffffffffffffffff");
    // 1 << 32 cut to int leaves 0.
    EXPECT_EQ(stringWithFormat("%d", std::int64_t{1} << 32), "0");
}

TEST(Format, ObjectPlaceholderInsertsDescriptions) {
    EXPECT_EQ(stringWithFormat("%@", std::string("plain")), "plain");
    EXPECT_EQ(stringWithFormat("%@ and %@", 12, 2.5), "12 and 2.5");
    EXPECT_EQ(stringWithFormat("[%@]", Described{}), "[<described>]");
    // An array's description spans several lines with four-space indents.
    EXPECT_EQ(stringWithFormat("%@", Value(Array{1, "two"})), "(\n    1,\n    two\n)");
    EXPECT_EQ(stringWithFormat("%@", Value()), "<null>");
    // An empty smart pointer prints "(null)" without touching a pointee.
    EXPECT_EQ(stringWithFormat("%@", std::shared_ptr<Described>()), "(null)");
    EXPECT_EQ(stringWithFormat("%10@|", std::string("r")), "         r|");
    // The output is "0x0" rather than whatever the platform's %p writes for null.
    EXPECT_EQ(stringWithFormat("%p", nullptr), "0x0");
}

TEST(Format, MismatchedArgumentsRaiseInsteadOfMisbehaving) {
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"text for %d", [] { stringWithFormat("%d", "seven"); }},
        {"number for %s", [] { stringWithFormat("%s", 7); }},
        {"integer for %f", [] { stringWithFormat("%f", 7); }},
        {"double for %x", [] { stringWithFormat("%x", 7.0); }},
        {"text for %p", [] { stringWithFormat("%p", std::string("p")); }},
        {"too few", [] { stringWithFormat("%d %d", 1); }},
        {"too many", [] { stringWithFormat("%d", 1, 2); }},
        {"dangling %", [] { stringWithFormat("100%"); }},
        {"%n", [] { int n = 0; stringWithFormat("%n", &n); }},
    };
    // Each case must throw Exception with the internal-inconsistency name and an "Invalid format"
    // reason. A case that returns normally is reported by its name.
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << " did not raise";
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), NSInternalInconsistencyException) << c.name;
            EXPECT_NE(e.reason().find("Invalid format"), std::string::npos) << c.name;
        }
    }
}

// The check made when compiling a literal format must refuse exactly what the
// formatter would raise for: the two walk the format separately.
template <class... A>
void expectCheckAgreesWithFormatter(std::string_view format, const A&... args) {
    // The trailing 0 keeps the array non-empty when there are no arguments. The assertion catches
    // a type mapped to no kind, which only %@ could accept.
    const unsigned kinds[] = {detail::formatKinds<A>()..., 0};
    for (std::size_t i = 0; i < sizeof...(A); ++i) ASSERT_NE(kinds[i], 0u) << format;
    // This is the same walk FormatString runs in a constant expression, computed here at run time.
    const bool refused = detail::formatProblem(format, kinds, sizeof...(A)) != detail::FormatProblem::none;
    bool raised = false;
    try {
        stringWithFormat(format, args...);
    } catch (const Exception&) {
        raised = true;
    }
    EXPECT_EQ(refused, raised) << format;
}

// The char underlying type gives this enumeration the Char kind, so %d and %c both accept it.
enum class Small : char { a = 'a' };

TEST(Format, CompileTimeCheckRefusesWhatTheFormatterRaisesFor) {
    int n = 0;
    const char* text = "t";
    expectCheckAgreesWithFormatter("%d|%i|%5d|%-5d|%05d", 42, -7, 3, 3, -3);
    expectCheckAgreesWithFormatter("%x %X %#x %o %u %hhX %lld %zu %qd %jd %td", 1, 2, 3, 4, 5u, 300, 1LL, std::size_t{7},
                                   5LL, 1, 2);
    // %lc with a char passes: the l is parsed and then ignored.
    expectCheckAgreesWithFormatter("%c%c %s %.3s %% %lc", 'o', 107, "text", std::string("abcdef"), 'x');
    // '*' arguments come before their value, so "%*.*f" takes 5, 2 and then 1.5. The 3u shows that
    // an unsigned width is accepted.
    expectCheckAgreesWithFormatter("%*d|%-*d|%.*s|%*.*f", 4, 1, 3u, 2, 2, text, 5, 2, 1.5);
    expectCheckAgreesWithFormatter("%@ %@ %@ %@ %p %p", Described{}, Value(1), 2.5, std::optional<int>(), &n, nullptr);
    expectCheckAgreesWithFormatter("%d %c %@", Small::a, Small::a, true);
    expectCheckAgreesWithFormatter("%f %e %g %a %Lf", 1.5, 2.0f, 0.1, 1.0, 2.0L);
    // Every call from here on is a fault both walks must report. The faults are kind mismatches, a
    // char or a double for '*', a wrong argument count, a trailing '%' or modifier, and %n or an
    // unknown letter.
    expectCheckAgreesWithFormatter("%d", "seven");
    expectCheckAgreesWithFormatter("%s", 7);
    expectCheckAgreesWithFormatter("%s", 'c');
    expectCheckAgreesWithFormatter("%c", text);
    expectCheckAgreesWithFormatter("%f", 7);
    expectCheckAgreesWithFormatter("%x", 7.0);
    expectCheckAgreesWithFormatter("%p", std::string("p"));
    expectCheckAgreesWithFormatter("%p", text);
    expectCheckAgreesWithFormatter("%*d", 'c', 1);
    expectCheckAgreesWithFormatter("%.*s", 1.5, text);
    expectCheckAgreesWithFormatter("%d %d", 1);
    expectCheckAgreesWithFormatter("%*d", 1);
    expectCheckAgreesWithFormatter("%d", 1, 2);
    expectCheckAgreesWithFormatter("plain", 1);
    expectCheckAgreesWithFormatter("100%");
    expectCheckAgreesWithFormatter("100%l");
    expectCheckAgreesWithFormatter("%n", &n);
    expectCheckAgreesWithFormatter("%k %d", 1);
}

// Each type is given the kind the check expects of it.
TEST(Format, CompileTimeKindsAreTheKindsArgumentsGet) {
    // The argument's run-time kind must be one of the bits the checker predicts for its type.
    auto expectKindIn = [](const FormatArg& arg, unsigned kinds, const char* name) {
        EXPECT_NE(kinds & detail::formatKindBit(arg.kind()), 0u) << name;
    };
    char writable[] = "w";
    const char* text = "t";
    int n = 0;
    std::optional<double> some = 1.0, none;
// cvref is removed as in FormatString, and #value names the failing expression in the message.
#define OX_EXPECT_KIND(value) expectKindIn(FormatArg(value), detail::formatKinds<std::remove_cvref_t<decltype(value)>>(), #value)
    OX_EXPECT_KIND(true);
    OX_EXPECT_KIND('c');
    OX_EXPECT_KIND(static_cast<signed char>(1));
    OX_EXPECT_KIND(static_cast<unsigned char>(1));
    OX_EXPECT_KIND(-1L);
    OX_EXPECT_KIND(1ULL);
    OX_EXPECT_KIND(1.5f);
    OX_EXPECT_KIND(Small::a);
    OX_EXPECT_KIND(std::string("s"));
    OX_EXPECT_KIND(std::string_view("v"));
    OX_EXPECT_KIND("literal");
    OX_EXPECT_KIND(writable);
    OX_EXPECT_KIND(text);
    // A char* goes through the const char* constructor to Text, not through the pointer branch.
    OX_EXPECT_KIND(const_cast<char*>(text));
    OX_EXPECT_KIND(&n);
    OX_EXPECT_KIND(nullptr);
    OX_EXPECT_KIND(Value(1));
    OX_EXPECT_KIND(std::make_shared<Described>());
    // A non-empty optional takes its value's kind (Double) and an empty one becomes an Object;
    // formatKinds allows both.
    OX_EXPECT_KIND(some);
    OX_EXPECT_KIND(none);
    OX_EXPECT_KIND(Described{});
#undef OX_EXPECT_KIND
}

}  // namespace
}  // namespace ox
