/*
 * Checks that both reason formats come out character for character, that the macros capture the
 * condition text, function and file name, and that fatalError prints and aborts.
 */
#include "platform/core/Exception.h"

#include <gtest/gtest.h>

namespace ox {
namespace {

// Fixed arguments, so the complete reason can be compared exactly.
TEST(Exception, ReasonFormatsAreExact) {
    try {
        raiseParameterAssertion("!keys.count", "-[OXErrorCodesRegistry registerErrorCodes:]", "OXErrorCodesRegistry",
                                41, "message");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "NSInvalidArgumentException");
        EXPECT_EQ(e.reason(),
                  "Parameter assertion failure: !keys.count in -[OXErrorCodesRegistry registerErrorCodes:] on line "
                  "OXErrorCodesRegistry:41. message");
    }
    try {
        raiseAssertion("queue", "-[X y]", "X", 7, "Missing queue");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "NSInternalInconsistencyException");
        EXPECT_EQ(e.reason(), "Assertion failure: queue in -[X y] on line X:7. Missing queue");
    }
}

int checkedHalf(int n) {
    // The condition text, "checkedHalf" and this file's trimmed name end up in the reason.
    OX_PARAMETER_ASSERT(n % 2 == 0, "%d is odd", n);
    return n / 2;
}

TEST(Exception, MacrosReportTheRealConditionFunctionFileAndLine) {
    EXPECT_EQ(checkedHalf(4), 2);
    try {
        checkedHalf(3);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "NSInvalidArgumentException");
        // Only the prefix is compared, up to the line number, which moves whenever this file is
        // edited.
        EXPECT_EQ(e.reason().rfind("Parameter assertion failure: n % 2 == 0 in checkedHalf on line Exception_test:", 0), 0u)
            << e.reason();
        // The formatted message follows ". " at the end of the reason.
        EXPECT_NE(e.reason().find(". 3 is odd"), std::string::npos);
    }
    EXPECT_THROW(OX_ASSERT(false, "broken"), Exception);
}

TEST(ExceptionDeathTest, FatalErrorLogsAndAborts) {
    // The death test matches this text against what the dying process wrote to standard error.
    EXPECT_DEATH(fatalError("the state is unusable"), "Fatal error: the state is unusable: file Exception_test, line");
}

}  // namespace
}  // namespace ox
