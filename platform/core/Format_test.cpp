#include "platform/core/Format.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/core/Exception.h"

namespace ox {
namespace {

struct Described {
    std::string description() const { return "<described>"; }
};

TEST(Format, PrintfConversionsMatchTheCLibrary) {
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
    EXPECT_EQ(stringWithFormat("%02hhX", 300), "2C");
    EXPECT_EQ(stringWithFormat("%02hhX", std::uint8_t{0xfe}), "FE");
    EXPECT_EQ(stringWithFormat("%hd", 70000), "4464");
    EXPECT_EQ(stringWithFormat("%x", -1), "ffffffff");
    EXPECT_EQ(stringWithFormat("%lx", -1L), "ffffffffffffffff");
    EXPECT_EQ(stringWithFormat("%d", std::int64_t{1} << 32), "0");
}

TEST(Format, ObjectPlaceholderInsertsDescriptions) {
    EXPECT_EQ(stringWithFormat("%@", std::string("plain")), "plain");
    EXPECT_EQ(stringWithFormat("%@ and %@", 12, 2.5), "12 and 2.5");
    EXPECT_EQ(stringWithFormat("[%@]", Described{}), "[<described>]");
    EXPECT_EQ(stringWithFormat("%@", Value(Array{1, "two"})), "(\n    1,\n    two\n)");
    EXPECT_EQ(stringWithFormat("%@", Value()), "<null>");
    EXPECT_EQ(stringWithFormat("%@", std::shared_ptr<Described>()), "(null)");
    EXPECT_EQ(stringWithFormat("%10@|", std::string("r")), "         r|");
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

}  // namespace
}  // namespace ox
