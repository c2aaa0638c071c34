#include "kit/data/OXStringCapitalization.h"

#include <gtest/gtest.h>

namespace ox {
namespace {

TEST(Capitalization, MapsOnlyTheFirstUnit) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"hello world", "Hello world"},
        {"Hello", "Hello"},
        {"1abc", "1abc"},
        {"élan", "Élan"},
        {"ßtraße", "SStraße"},           // full mapping is longer than the letter
        {"ŉa", "ʼNa"},                   // U+0149 becomes two characters
        {"ǆemal", "Ǆemal"},               // upper case (U+01C4), not title case (U+01C5)
        {"ﬁne", "FIne"},                 // a ligature expands to two letters
        {"𐐨x", "𐐨x"},                   // outside the BMP: first unit is half a pair
        {"a\xFF", "A\xFF"},              // the rest is never touched, not even bad bytes
        {"\xFFz", "\xFFz"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ox_capitalizedFirstLetterOfString(in), out) << in;
}

}  // namespace
}  // namespace ox
