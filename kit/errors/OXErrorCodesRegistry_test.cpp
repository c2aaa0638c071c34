/*
 * Tests the registry. The shared instance already holds the kit's table when tests start. A
 * private instance then shows that clashes raise NSInvalidArgumentException with exact reasons,
 * that codes are checked before descriptions, and that a raising call leaves the mapping
 * unchanged. reasonOf runs a call that is expected to raise, checks the exception's name, and
 * returns its reason.
 */
#include "kit/errors/OXErrorCodesRegistry.h"

#include <gtest/gtest.h>

#include "kit/errors/OXErrorCode.h"
#include "platform/core/Exception.h"
#include "testing/Raised.h"

namespace ox {
namespace {

std::string reasonOf(const std::function<void()>& f) {
    Exception e = testing::raised(f);
    EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    return e.reason();
}

TEST(OXErrorCodesRegistry, KitTableIsRegisteredAtLoad) {
    auto& shared = OXErrorCodesRegistry::sharedRegistry();
    EXPECT_EQ(shared.descriptionForErrorCode(0), "OXErrorCodeObjectCreationFailed");
    EXPECT_EQ(shared.descriptionForErrorCode(19), "OXErrorCodeDownloadFailed");
    // Code 20 is one past the last kit code, so the lookup finds nothing and returns nullopt.
    EXPECT_EQ(shared.descriptionForErrorCode(20), std::nullopt);
    EXPECT_EQ(shared.descriptionForErrorCode(285212705), std::nullopt);
    for (const auto& [code, name] : OXKitErrorCodeTable()) EXPECT_EQ(shared.descriptionForErrorCode(code), name);
    EXPECT_EQ(OXKitErrorCodeTable().size(), 20u);
}

TEST(OXErrorCodesRegistry, ClashesRaiseWithExactReasonsAndChangeNothing) {
    // A fresh registry rather than the shared one, so the clashes and later additions here do not
    // disturb other tests.
    OXErrorCodesRegistry registry;
    registry.registerErrorCodes(OXKitErrorCodeTable());
    const auto before = registry.mapping();

    // Code 7 clashes and 30 does not, yet the whole call raises and 30 is never added, as the
    // mapping check below confirms.
    EXPECT_EQ(reasonOf([&] { registry.registerErrorCodes({{7, "SomethingNew"}, {30, "Thirty"}}); }),
              "Parameter assertion failure: !keys.count in -[OXErrorCodesRegistry registerErrorCodes:] on line "
              "OXErrorCodesRegistry:41. The error codes {(\n    7\n)} already exist in the registry");
    EXPECT_EQ(reasonOf([&] { registry.registerErrorCodes({{20, "OXErrorCodeFileNotFound"}}); }),
              "Parameter assertion failure: !values.count in -[OXErrorCodesRegistry registerErrorCodes:] on line "
              "OXErrorCodesRegistry:46. The error descriptions {(\n    OXErrorCodeFileNotFound\n)} already exist in "
              "the registry");
    // Codes are checked before descriptions.
    EXPECT_NE(reasonOf([&] { registry.registerErrorCodes({{1, "OXErrorCodeFileNotFound"}}); }).find(":41."),
              std::string::npos);
    // The mapping must equal the snapshot taken before the three raising calls.
    EXPECT_EQ(registry.mapping(), before);

    // After codes 20 and 21 join, registering the kit table again still raises, because all of its
    // codes are already present.
    registry.registerErrorCodes({{20, "Twenty"}, {21, "TwentyOne"}});
    EXPECT_EQ(registry.descriptionForErrorCode(21), "TwentyOne");
    EXPECT_THROW(registry.registerErrorCodes(OXKitErrorCodeTable()), Exception);  // the table twice
}

}  // namespace
}  // namespace ox
